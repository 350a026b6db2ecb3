// What a link is, as yt-dlp lists it in one "-J --flat-playlist" run: a medium's title, formats, subtitles and
// chapters, or a playlist's entries; read from the tool's JSON, written as a command's reply, and kept by the
// host for ten minutes per argument list.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace plenatrix {

class Job;

// One entry of a playlist: yt-dlp's 1-based playlist index, the entry's own link and what the listing says of it.
struct MediaEntry {
  int index = 0;
  std::string url;
  std::optional<std::string> title;
  std::optional<double> duration;
};

// One downloadable format. Codecs are yt-dlp's texts: "none" means the format has no such stream (an
// audio-only format's vcodec), null that yt-dlp does not know.
struct MediaFormat {
  std::string id;
  std::optional<std::string> ext;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<double> fps;
  std::optional<std::string> vcodec;
  std::optional<std::string> acodec;
  std::optional<double> abr;
  std::optional<double> tbr;
  std::optional<std::int64_t> filesize;  // "filesize", else yt-dlp's estimate "filesize_approx"
  std::optional<std::string> note;       // "format_note"
};

struct MediaSubtitle {
  std::string lang;
  std::optional<std::string> name;
  bool automatic = false;  // yt-dlp's "automatic_captions"
};

struct MediaChapter {
  std::optional<std::string> title;
  double start = 0;
  double end = 0;
};

struct MediaInfo {
  std::optional<std::string> title;
  std::optional<std::string> uploader;
  std::optional<double> duration;
  std::optional<std::string> thumbnail;
  std::optional<std::string> webpage_url;
  bool is_playlist = false;  // yt-dlp's "_type" is "playlist" or "multi_video"
  std::vector<MediaEntry> entries;
  std::vector<MediaFormat> formats;
  std::vector<MediaSubtitle> subtitles;
  std::vector<MediaChapter> chapters;

  // The entry with yt-dlp's playlist index `index`, if the listing has one.
  const MediaEntry* entry(int index) const;
};

// Reads yt-dlp's "-J" document. Fails ("yt-dlp gave no media info") when the output is not a JSON object.
Result<MediaInfo> parse_media_info(std::string_view output);

// The reply of get_media_info: {title, uploader, duration, thumbnail, webpageUrl, isPlaylist, entries: [{index,
// url, title, duration}], formats: [{id, ext, width, height, fps, vcodec, acodec, abr, tbr, filesize, note}],
// subtitles: [{lang, name, auto}], chapters: [{title, start, end}]}; a missing value is null.
nlohmann::json media_info_json(const MediaInfo& info);

// The media info of links fetched in the last ten minutes, by the yt-dlp argument list that fetched them (so a
// change of the cookies choice fetches again). Safe across threads; owned by the host's work registry.
class MediaInfoCache {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::minutes kKeptFor{10};
  static constexpr std::size_t kMostEntries = 256;

  std::optional<MediaInfo> find(const std::string& key, Clock::time_point now = Clock::now()) const;
  void keep(const std::string& key, MediaInfo info, Clock::time_point now = Clock::now());

 private:
  struct Kept {
    MediaInfo info;
    Clock::time_point at;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Kept, std::less<>> kept_;
};

// The media info of `link` (admitted by the caller) for `job`: from the host's cache when the same yt-dlp run
// was made less than ten minutes ago, else one run of media_info_command with `program` in the job's scope, with
// the job's cookies choice. A failed run is "Could not read the media info: <yt-dlp's message>" (tool_failed).
boost::asio::awaitable<Result<MediaInfo>> fetch_media_info(std::shared_ptr<Job> job, std::string program,
                                                           std::string link);

}  // namespace plenatrix

// The sources of the drop packages: track names, and one web link fetched as MP3 with yt-dlp.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/jobs.h"
#include "core/result.h"

namespace plenatrix {

// The nine characters " * / : < > ? \ | become "_", surrounding white space goes; nothing left: "unnamed_track".
std::string clean_track_name(std::string_view source);

// A local file's track name: its cleaned stem, or "track" when the stem is missing or not valid text.
std::string local_track_name(const std::filesystem::path& file);

struct DownloadedTrack {
  std::filesystem::path file;
  std::string track_name;
};

// Title, then the MP3 download into `folder`; the file is "{track}.mp3" or else the folder's first file.
// Its runs belong to `job` (cancelled with it, progress and title reported to it) when one is given.
boost::asio::awaitable<Result<DownloadedTrack>> download_track_mp3(std::string link, std::filesystem::path folder,
                                                                   std::shared_ptr<Job> job = nullptr);

// The track names of one multi-track call: a name already given out gets a counter ("name_1", "name_2", …),
// so that two tracks never share an output folder, file names or archive entries. Safe across threads.
class TrackNames {
 public:
  std::string claim(const std::string& name);

 private:
  std::mutex mutex_;
  std::set<std::string> taken_;
};

}  // namespace plenatrix

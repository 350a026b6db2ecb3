// Reading yt-dlp's "-J" document into MediaInfo, writing it as the reply, the ten-minute cache and the one run.
#include "core/media_info.h"

#include "core/jobs.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/work_registry.h"
#include "core/ytdlp_command.h"

namespace plenatrix {

using nlohmann::json;

namespace {

// A missing key, a null and a value of another type all count as unknown. An empty string is kept
// as a value.
std::optional<std::string> text_of(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::optional<double> number_of(const json& object, const char* key) {
  auto found = object.find(key);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

std::optional<std::int64_t> whole_of(const json& object, const char* key) {
  auto number = number_of(object, key);
  if (!number) return std::nullopt;
  return static_cast<std::int64_t>(*number);
}

// Keeps the key in the reply with null for an unknown value, so a reader finds the same keys in
// each object.
template <class T>
json or_null(const std::optional<T>& value) {
  return value ? json(*value) : json(nullptr);
}

// Appends to `out`, so the two calls in parse_media_info build one list. A language found in both
// objects gets two rows, told apart by `automatic`.
void read_subtitles(const json& document, const char* key, bool automatic, std::vector<MediaSubtitle>& out) {
  auto found = document.find(key);
  if (found == document.end() || !found->is_object()) return;
  for (const auto& [lang, tracks] : found->items()) {
    // yt-dlp lists the chat replay of a live stream as a subtitle; it is not one.
    if (lang == "live_chat") continue;
    // The name comes from the first track that has one. A language whose tracks carry no name is
    // still listed, without a name.
    MediaSubtitle subtitle{lang, std::nullopt, automatic};
    if (tracks.is_array())
      for (const auto& track : tracks)
        if (track.is_object() && !subtitle.name) subtitle.name = text_of(track, "name");
    out.push_back(std::move(subtitle));
  }
}

}  // namespace

// Searches by the stored index, not by place in the vector: the two differ once an entry was
// skipped or carried its own playlist index. The pointer is valid only while `entries` is
// unchanged.
const MediaEntry* MediaInfo::entry(int index) const {
  for (const auto& entry : entries)
    if (entry.index == index) return &entry;
  return nullptr;
}

Result<MediaInfo> parse_media_info(std::string_view output) {
  // Malformed text gives a discarded value, which is not an object either, so the one check below
  // covers both cases.
  json document = json::parse(output, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return fail(ErrorCode::ToolFailed, "yt-dlp gave no media info");
  MediaInfo info;
  info.title = text_of(document, "title");
  info.uploader = text_of(document, "uploader");
  if (!info.uploader) info.uploader = text_of(document, "channel");
  info.duration = number_of(document, "duration");
  info.thumbnail = text_of(document, "thumbnail");
  info.webpage_url = text_of(document, "webpage_url");
  // A document without "_type" is treated as a single video, and its "entries", if any, are not
  // read.
  const std::string type = text_of(document, "_type").value_or("video");
  info.is_playlist = type == "playlist" || type == "multi_video";

  if (auto entries = document.find("entries"); info.is_playlist && entries != document.end() && entries->is_array()) {
    int position = 0;
    for (const auto& item : *entries) {
      // Counted before any item is skipped, so gaps keep their number: of three items with a null
      // in the middle, the last gets position 3 although it is only the second one stored.
      ++position;
      if (!item.is_object()) continue;
      // A flat entry's "url" may be an extractor's own id rather than a link: its page's link is taken then.
      auto link = text_of(item, "url");
      auto page = text_of(item, "webpage_url");
      // With "url" as "abc123" and an https page link, the page link is taken. Without a page link
      // the bare id is kept, and an item with neither is dropped.
      if (page && (!link || !(link->starts_with("http://") || link->starts_with("https://")))) link = page;
      if (!link) continue;
      MediaEntry entry;
      // Listed whole, the n-th entry is yt-dlp's playlist index n (what "--playlist-items" counts).
      entry.index = static_cast<int>(whole_of(item, "playlist_index").value_or(position));
      entry.url = *link;
      entry.title = text_of(item, "title");
      entry.duration = number_of(item, "duration");
      info.entries.push_back(std::move(entry));
    }
  }
  if (auto formats = document.find("formats"); formats != document.end() && formats->is_array()) {
    for (const auto& item : *formats) {
      if (!item.is_object()) continue;
      MediaFormat format;
      // The id is the one text here that is not optional; a format without one is kept with an
      // empty id.
      format.id = text_of(item, "format_id").value_or(std::string());
      format.ext = text_of(item, "ext");
      format.width = whole_of(item, "width");
      format.height = whole_of(item, "height");
      format.fps = number_of(item, "fps");
      format.vcodec = text_of(item, "vcodec");
      format.acodec = text_of(item, "acodec");
      format.abr = number_of(item, "abr");
      format.tbr = number_of(item, "tbr");
      format.filesize = whole_of(item, "filesize");
      // The estimate is used only when the exact size is unknown, and the result does not show
      // which of the two it was.
      if (!format.filesize) format.filesize = whole_of(item, "filesize_approx");
      format.note = text_of(item, "format_note");
      info.formats.push_back(std::move(format));
    }
  }
  // The subtitles proper go in before the automatic captions, so they come first in the reply.
  read_subtitles(document, "subtitles", false, info.subtitles);
  read_subtitles(document, "automatic_captions", true, info.subtitles);
  if (auto chapters = document.find("chapters"); chapters != document.end() && chapters->is_array()) {
    for (const auto& item : *chapters) {
      if (!item.is_object()) continue;
      auto start = number_of(item, "start_time");
      auto end = number_of(item, "end_time");
      // Both ends are required, since MediaChapter holds them as plain numbers; only the title may
      // be absent.
      if (!start || !end) continue;
      info.chapters.push_back(MediaChapter{text_of(item, "title"), *start, *end});
    }
  }
  return info;
}

// The lists start as json::array() so that an empty one is written as [] and not as null. Braced
// pairs that begin with a string become JSON objects.
json media_info_json(const MediaInfo& info) {
  json entries = json::array();
  for (const auto& entry : info.entries)
    entries.push_back({{"index", entry.index},
                       {"url", entry.url},
                       {"title", or_null(entry.title)},
                       {"duration", or_null(entry.duration)}});
  json formats = json::array();
  for (const auto& format : info.formats)
    formats.push_back({{"id", format.id},
                       {"ext", or_null(format.ext)},
                       {"width", or_null(format.width)},
                       {"height", or_null(format.height)},
                       {"fps", or_null(format.fps)},
                       {"vcodec", or_null(format.vcodec)},
                       {"acodec", or_null(format.acodec)},
                       {"abr", or_null(format.abr)},
                       {"tbr", or_null(format.tbr)},
                       {"filesize", or_null(format.filesize)},
                       {"note", or_null(format.note)}});
  json subtitles = json::array();
  for (const auto& subtitle : info.subtitles)
    subtitles.push_back({{"lang", subtitle.lang}, {"name", or_null(subtitle.name)}, {"auto", subtitle.automatic}});
  json chapters = json::array();
  for (const auto& chapter : info.chapters)
    chapters.push_back({{"title", or_null(chapter.title)}, {"start", chapter.start}, {"end", chapter.end}});
  return {{"title", or_null(info.title)},
          {"uploader", or_null(info.uploader)},
          {"duration", or_null(info.duration)},
          {"thumbnail", or_null(info.thumbnail)},
          {"webpageUrl", or_null(info.webpage_url)},
          {"isPlaylist", info.is_playlist},
          {"entries", std::move(entries)},
          {"formats", std::move(formats)},
          {"subtitles", std::move(subtitles)},
          {"chapters", std::move(chapters)}};
}

// An entry counts only while its age is below kKeptFor; at exactly that age it is a miss, and so
// is one stamped later than `now`. Expired entries stay in place until the next keep. The caller
// gets a copy made under the lock.
std::optional<MediaInfo> MediaInfoCache::find(const std::string& key, Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  auto found = kept_.find(key);
  if (found == kept_.end() || now - found->second.at >= kKeptFor || now < found->second.at) return std::nullopt;
  return found->second.info;
}

// Sweeps out the expired entries first, so that a live one is evicted only when the cache is still
// full.
void MediaInfoCache::keep(const std::string& key, MediaInfo info, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto it = kept_.begin(); it != kept_.end();) {
    // erase returns the following iterator, so the loop steps forward only when nothing was
    // removed.
    if (now - it->second.at >= kKeptFor) it = kept_.erase(it);
    else ++it;
  }
  // Replacing a key that is present does not grow the map and evicts nothing. For a new key one
  // eviction is enough, as each call adds at most one entry.
  if (kept_.size() >= kMostEntries && !kept_.contains(key)) {
    auto oldest = kept_.begin();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->second.at < oldest->second.at) oldest = it;
    kept_.erase(oldest);
  }
  kept_[key] = Kept{std::move(info), now};
}

// The parameters are taken by value because the coroutine outlives the caller's expression: the
// job and the strings must still exist after the co_await.
boost::asio::awaitable<Result<MediaInfo>> fetch_media_info(std::shared_ptr<Job> job, std::string program,
                                                           std::string link) {
  auto command = media_info_command(program, std::move(link));
  // Set before the key is built from the arguments, as it is part of the command that the key
  // stands for.
  if (auto cookies = job->cookies_from_browser()) command.cookies_from_browser = *cookies;
  std::string key;
  // The zero byte after each argument keeps the borders apart: "ab", "c" and "a", "bc" would
  // otherwise give the same key.
  for (const auto& argument : command.arguments()) key.append(argument).push_back('\0');
  MediaInfoCache& cache = job->work().media_info();
  // A hit returns before the stage is set and before any process is started.
  if (auto kept = cache.find(key)) co_return std::move(*kept);

  job->set_stage(JobStage::Resolving);
  command.scope = job->scope();
  auto run = co_await run_awaited(command.request());
  if (!run) co_return fail("Failed to execute {}. Error: {}", program, run.error());
  // Asked before success(), so a stopped run is reported as such and not as a failure to read the
  // media info.
  if (auto stopped = stopped_failure("yt-dlp", *run)) co_return *stopped;
  if (!run->success())
    co_return fail(ErrorCode::ToolFailed, "Could not read the media info: {}", trim(run->err_text()));
  auto info = parse_media_info(run->out_text());
  if (!info) co_return info.failure();
  // Only a parsed result gets here, so a failed run is not remembered and the next request tries
  // again. The cache takes a copy, which leaves the original free to be moved out.
  cache.keep(key, *info);
  co_return std::move(*info);
}

}  // namespace plenatrix

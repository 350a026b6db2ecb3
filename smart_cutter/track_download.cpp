// Track names and the yt-dlp title query and MP3 download of one link.
#include "smart_cutter/track_download.h"

#include "core/engine.h"
#include "core/file_names.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/url/url.h"
#include "core/ytdlp_command.h"
#include "smart_cutter/slice_options.h"

namespace plenatrix {
namespace fs = std::filesystem;

std::string clean_track_name(std::string_view source) {
  std::string name(source);
  for (char& c : name)
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
  name = trim(name);
  return name.empty() ? "unnamed_track" : name;
}

std::string local_track_name(const fs::path& file) {
  std::string stem = file.stem().string();
  if (stem.empty() || !is_valid_text(stem)) stem = "track";
  return clean_track_name(stem);
}

// The search and the insert share one lock, so two threads cannot take the same name. Given names
// are recorded too: after "a" and "a_1", another "a" gets "a_2", and another "a_1" gets "a_1_1".
std::string TrackNames::claim(const std::string& name) {
  std::lock_guard lock(mutex_);
  std::string chosen = name;
  for (unsigned n = 1; taken_.count(chosen) != 0; ++n) chosen = name + "_" + std::to_string(n);
  taken_.insert(chosen);
  return chosen;
}

boost::asio::awaitable<Result<DownloadedTrack>> download_track_mp3(std::string link, fs::path folder,
                                                                   std::shared_ptr<Job> job) {
  // Without a job the scope stays null, and stage, title and progress are not reported.
  std::shared_ptr<const CancelScope> scope = job ? job->scope() : nullptr;
  auto parsed = url::parse(link);
  if (!parsed) co_return fail(ErrorCode::InvalidArgument, "Invalid URL");
  const std::string normalised = parsed->href();
  auto engine = co_await engine_program();
  if (!engine) co_return engine.failure();
  const std::string ytdlp = *engine;

  auto title_run = track_title_command(ytdlp, normalised);
  title_run.scope = scope;
  if (job) job->set_stage(JobStage::Resolving);
  auto title = co_await run_awaited(title_run.request());
  if (!title) co_return fail("Failed to get video title: {}", title.error());
  if (auto stopped = stopped_failure("yt-dlp", *title)) co_return *stopped;
  const std::string title_text = trim(title->out_text());
  if (title_text.empty()) co_return fail("Could not fetch title from URL");
  const std::string track_name = clean_track_name(title_text);
  // The job shows the title as trimmed, while the file uses the cleaned form: "AC/DC" is shown,
  // "AC_DC" is written.
  if (job) job->set_title(title_text);

  // yt-dlp fills in %(ext)s itself, as the extension can change between the download and the
  // conversion to MP3.
  const std::string output_template = tool_path(folder / (track_name + ".%(ext)s"));
  if (!is_valid_text(output_template)) co_return fail("Invalid output template path");
  const std::string ffmpeg = resolve_tool("ffmpeg");
  std::string ffmpeg_folder;
  // A bare "ffmpeg" has no parent path and leaves the folder empty; "/usr/bin/ffmpeg" gives
  // "/usr/bin".
  if (fs::path(ffmpeg).has_parent_path()) {
    std::string parent = tool_path(fs::path(ffmpeg).parent_path());
    if (is_valid_text(parent)) ffmpeg_folder = parent;
  }
  auto download_run = track_download_command(ytdlp, normalised, ffmpeg_folder, output_template);
  download_run.scope = scope;
  if (job) download_run.on_line = follow_ytdlp(job);
  auto download = co_await run_awaited(download_run.request());
  if (!download) co_return fail("Failed to run yt-dlp download: {}", download.error());
  if (auto stopped = stopped_failure("yt-dlp", *download)) co_return *stopped;
  if (!download->success()) co_return fail(ErrorCode::ToolFailed, "yt-dlp download failed: {}", download->err_text());

  const fs::path expected = folder / (track_name + ".mp3");
  std::error_code ec;
  if (fs::exists(expected, ec)) co_return DownloadedTrack{expected, track_name};
  // Directory order is unspecified, so the folder should hold nothing but this track's files.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file(ec)) co_return DownloadedTrack{it->path(), track_name};
  co_return fail("Downloaded track file was not found");
}

}  // namespace plenatrix

// One file per chapter of a downloaded medium: ffprobe's chapter list, then an ffmpeg stream copy per chapter.
#include "single_convert/chapter_split.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/ffmpeg_errors.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "single_convert/single_download.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Reads ffprobe's JSON into records, makes a fresh folder, then runs one ffmpeg after another in
// list order. The folder is made only once the probe has given at least one chapter, so a medium
// without chapters leaves none behind. Both tools run in the job's scope. The first cut that fails
// removes the folder with the pieces already written, so the caller gets the full set or a
// failure.
struct Chapter {
  std::string start;  // seconds as ffprobe prints them
  std::string end;
  std::string title;
};

// Parsing runs with exceptions off: text that is not JSON gives a discarded value, which is no
// object, and so ends as an empty list just like a medium without chapters.
std::vector<Chapter> chapters_of(const std::string& probe) {
  std::vector<Chapter> chapters;
  auto listed = nlohmann::json::parse(probe, nullptr, false);
  if (!listed.is_object() || !listed.contains("chapters") || !listed["chapters"].is_array()) return chapters;
  for (const auto& item : listed["chapters"]) {
    // A missing member reads as null and fails the string test. A skipped entry takes no number:
    // of three entries whose second lacks end_time, the files are 01 and 02.
    if (!item.is_object() || !item.value("start_time", nlohmann::json()).is_string() ||
        !item.value("end_time", nlohmann::json()).is_string())
      continue;
    Chapter chapter{item["start_time"].get<std::string>(), item["end_time"].get<std::string>(), {}};
    if (item.contains("tags") && item["tags"].is_object() && item["tags"].value("title", nlohmann::json()).is_string())
      chapter.title = item["tags"]["title"].get<std::string>();
    chapters.push_back(std::move(chapter));
  }
  return chapters;
}

// `folder` itself when nothing is there, else the first free "<folder> (n)"; made here, exclusively.
Result<fs::path> new_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  for (int n = 1; n < 1000; ++n) {
    fs::path candidate = n == 1 ? folder : fs::path(format_text("{} ({})", path_to_string(folder), n));
    // An existing folder gives false without an error, so the next number is tried: with "Talk"
    // and "Talk (2)" present, n = 3 makes "Talk (3)". True means this call made the folder, so two
    // splits never share one.
    if (fs::create_directory(candidate, ec)) return candidate;
    if (ec) return fail(path_to_string(candidate) + ": " + ec.message());
  }
  return fail(path_to_string(folder) + ": " + std::make_error_code(std::errc::file_exists).message());
}

}  // namespace

boost::asio::awaitable<Result<fs::path>> split_into_chapters(std::shared_ptr<Job> job, fs::path medium,
                                                             fs::path folder) {
  ToolRequest probe{resolve_tool("ffprobe"), {"-v", "error", "-show_chapters", "-of", "json", tool_path(medium)}, {}};
  probe.scope = job->scope();
  auto probed = co_await run_awaited(std::move(probe));
  if (!probed) co_return probed.failure();
  if (auto stopped = stopped_failure("ffprobe", *probed)) co_return *stopped;
  if (!probed->success()) co_return fail(ErrorCode::ToolFailed, "FFmpeg failed: {}", ffmpeg_error_text(probed->err));
  auto chapters = chapters_of(probed->out_text());
  if (chapters.empty()) co_return fail("The medium has no chapters to split");

  auto made = new_folder(folder);
  if (!made) co_return made.failure();
  job->set_stage(JobStage::Cutting);
  const std::string extension = medium.extension().string();
  for (std::size_t index = 0; index < chapters.size(); ++index) {
    const auto& chapter = chapters[index];
    // Index 0 gives "01" and index 99 gives "100". The number also keeps chapters with equal
    // titles from overwriting each other.
    std::string number = format_text("{:02}", index + 1);
    std::string title = clean_title(chapter.title);
    std::string name = title.empty() ? number + extension : number + " - " + title + extension;
    // Standing before -i, -ss and -to are both positions in the medium, not a start and a length.
    // -map_chapters -1 keeps the whole medium's chapter list out of the piece.
    ToolRequest cut{resolve_tool("ffmpeg"),
                    {"-v", "error", "-y", "-ss", chapter.start, "-to", chapter.end, "-i", tool_path(medium), "-map",
                     "0", "-dn", "-ignore_unknown", "-c", "copy", "-map_chapters", "-1", tool_path(*made / name)},
                    {}};
    cut.scope = job->scope();
    auto run = co_await run_awaited(std::move(cut));
    // A split that did not end leaves no folder of some of the chapters.
    std::optional<Failure> failed;
    if (!run) failed = run.failure();
    else if (auto stopped = stopped_failure("ffmpeg", *run)) failed = *stopped;
    else if (!run->success()) failed = fail(ErrorCode::ToolFailed, "FFmpeg failed: {}", ffmpeg_error_text(run->err));
    if (failed) {
      remove_folder_quietly(*made);
      co_return *failed;
    }
  }
  co_return *made;
}

}  // namespace plenatrix

// Names of a playlist's folder and entries, and one entry's download with its explained failure.
#include "batch_convert/playlist_entries.h"

#include "batch_convert/batch_job.h"
#include "core/diagnostics.h"
#include "core/editor_friendly.h"
#include "core/failure_reasons.h"
#include "core/file_names.h"
#include "core/text.h"
#include "core/tool_runner.h"

namespace plenatrix {
namespace fs = std::filesystem;

// A missing title, or one that leaves no usable file name, gives the folder name "Playlist".
std::string playlist_folder_name(const MediaInfo& playlist) {
  std::string name = file_name_from_title(playlist.title.value_or(std::string()));
  return name.empty() ? std::string("Playlist") : name;
}

// Counts the digits of the largest index, with a minimum of two: 9 and 99 give 2, while 120 is
// divided to 12 and then 1, which gives 3.
int entry_number_width(const MediaInfo& playlist) {
  int largest = 0;
  for (const auto& entry : playlist.entries) largest = std::max(largest, entry.index);
  int width = 1;
  for (int rest = largest; rest >= 10; rest /= 10) ++width;
  return std::max(width, 2);
}

std::string entry_file_stem(const MediaEntry& entry, int width) {
  std::string number = std::to_string(entry.index);
  // The size test also protects the subtraction, which would wrap around for a number longer than
  // the width. Index 7 with width 3 becomes "007".
  if (static_cast<int>(number.size()) < width) number.insert(0, static_cast<std::size_t>(width) - number.size(), '0');
  std::string title = file_name_from_title(entry.title.value_or(std::string()));
  return title.empty() ? number : number + " - " + title;
}

YtdlpCommand entry_command(const EntryDownload& entry) {
  auto command = playlist_entry_command(
      entry.program, entry.link, entry.tool_folder, path_to_string(absolute_for_tool(entry.output_folder)),
      path_to_string(absolute_for_tool(entry.work_folder)), entry.output_name, entry.format_additions);
  if (auto cookies = entry.job->cookies_from_browser()) command.cookies_from_browser = *cookies;
  return command;
}

// Returns the path of the finished file. The entry is awaited by reference, so the caller must
// keep it alive until this completes.
boost::asio::awaitable<Result<std::string>> download_entry(const EntryDownload& entry) {
  auto command = entry_command(entry);
  entry.job->set_stage(JobStage::Resolving);
  entry.job->add_work_folder(entry.work_folder);
  entry.job->add_work_folder(entry.output_folder);
  command.scope = entry.job->scope();
  command.on_line = follow_ytdlp(entry.job);
  auto run = co_await run_awaited(command.request());
  if (!run) co_return fail("Failed to execute {}. Error: {}", entry.program, run.error());
  // A run ended by a signal counts as failed whatever its exit code says.
  if (!run->success() || run->signal) {
    diagnostic(format_text("yt-dlp failed for playlist entry '{}'.\nStatus: exit code: {}\nStderr: {}", entry.link,
                           run->exit_code, run->err_text()));
    co_return fail(ErrorCode::ToolFailed, tool_failure_text("yt-dlp", *run));
  }
  // "--print after_move:filepath" prints the produced path last, after the progress lines.
  std::string output = run->out_text();
  // Lines are read from the end backwards. For "50%\n/x/a.mp4\n", 13 characters long, the first
  // pass sees the empty text after the last break and sets the end to 12; the second finds the
  // break at 3 and reads "/x/a.mp4" from 4.
  std::size_t end = output.size();
  while (end > 0) {
    std::size_t start = output.rfind('\n', end - 1);
    start = start == std::string::npos ? 0 : start + 1;
    std::string line = trim(std::string_view(output).substr(start, end - start));
    std::error_code ec;
    // Only an absolute path to an existing regular file is accepted, so other output printed after
    // the path is passed over.
    if (!line.empty() && line.front() == '/' && fs::is_regular_file(line, ec)) {
      // This step can still fail the entry, and the path it returns, not the printed one, is the
      // result.
      auto finished = co_await finish_for_quality(entry.job, line, entry.quality);
      if (!finished) co_return finished.failure();
      co_return path_to_string(*finished);
    }
    // The first line has been tried; without this stop, subtracting one from zero would wrap to a
    // huge position.
    if (start == 0) break;
    end = start - 1;
  }
  diagnostic(format_text("yt-dlp named no file for playlist entry '{}': {}", entry.link, output));
  co_return fail("yt-dlp produced no file");
}

// An unknown title or reason is sent as null, so those fields are present in every report, while
// key and args appear only when the explanation has a key.
nlohmann::json failed_entry_json(const MediaEntry& entry, const Failure& failure) {
  auto reason = failure_reason(failure.text);
  nlohmann::json told{{"index", entry.index},
                      {"input", entry.url},
                      {"title", entry.title ? nlohmann::json(*entry.title) : nlohmann::json(nullptr)},
                      {"error", failure.text},
                      {"code", error_code_name(failure.code)},
                      {"reason", reason ? nlohmann::json(*reason) : nlohmann::json(nullptr)}};
  auto explained = failure_json(failure);
  told["line"] = explained["line"];
  if (explained.contains("key")) {
    told["key"] = explained["key"];
    told["args"] = explained["args"];
  }
  return told;
}

}  // namespace plenatrix

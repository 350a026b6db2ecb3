// Running one batch job in one of the host's tool slots, with the diagnostics of a failed job.
#include "batch_convert/batch_job.h"

#include <atomic>
#include <vector>

#include "core/diagnostics.h"
#include "core/editor_friendly.h"
#include "core/engine.h"
#include "core/ffmpeg_errors.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/media_formats.h"
#include "core/result.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/work_area.h"
#include "core/ytdlp_command.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// The line of a tool's standard error that says why it failed: the last "ERROR:" line (yt-dlp), else the
// last line naming a cause after ": " (ffmpeg's "<file>: <system error>"), else the last line; at most
// 300 bytes. Empty when the tool wrote nothing.
std::string failure_line(const std::string& err) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : err + "\n") {
    if (c != '\n' && c != '\r') {
      line.push_back(c);
      continue;
    }
    std::string text = trim(line);
    if (!text.empty()) lines.push_back(std::move(text));
    line.clear();
  }
  std::string chosen;
  for (auto it = lines.rbegin(); chosen.empty() && it != lines.rend(); ++it)
    if (it->rfind("ERROR:", 0) == 0) chosen = *it;
  for (auto it = lines.rbegin(); chosen.empty() && it != lines.rend(); ++it)
    if (it->find(": ") != std::string::npos) chosen = *it;
  if (chosen.empty() && !lines.empty()) chosen = lines.back();
  if (chosen.size() > 300) chosen = to_utf8_lossy(chosen.substr(0, 300));
  return chosen;
}

// The reason given for a tool that ran and failed: the signal that stopped it, else its failure line, else
// its exit code.
std::string failure_reason(const std::string& tool, const RunResult& run) {
  if (auto stopped = stopped_by_signal(tool, run)) return *stopped;
  std::string line = failure_line(run.err_text());
  if (!line.empty()) return line;
  if (run.exit_code < 0) return format_text("{} was ended by a signal", tool);
  return format_text("{} ended with exit code {}", tool, run.exit_code);
}

boost::asio::awaitable<Result<std::string>> convert_local(const BatchJob& job) {
  fs::path input(job.input);
  std::string stem = input.has_filename() ? path_to_string(input.stem()) : std::string("converted");
  fs::path output = job.job_folder / format_text("{}.{}", stem, ffmpeg_output_extension(job.format));
  std::vector<std::string> args{"-y", "-i", tool_path(job.input)};
  for (auto& option : ffmpeg_conversion_options(job.format)) args.push_back(option);
  args.push_back(tool_path(output));
  job.job->set_stage(JobStage::Converting);
  ToolRequest request{resolve_tool("ffmpeg"), std::move(args), {}};
  request.scope = job.job->scope();
  request.on_line = follow_ffmpeg(job.job);
  auto run = co_await run_awaited(std::move(request));
  if (!run) {
    diagnostic(format_text("Failed to execute ffmpeg for local batch conversion of {}: {}", job.input, run.error()));
    remove_folder_quietly(job.job_folder);
    co_return run.failure();
  }
  if (!run->success() || ffmpeg_output_incomplete(run->err)) {
    diagnostic(format_text("Local batch conversion failed for {}: {}", job.input, run->err_text()));
    remove_folder_quietly(job.job_folder);
    // ffmpeg's cause without its banner and stream listings, like every other ffmpeg failure shown.
    std::string cause = stopped_by_signal("ffmpeg", *run).value_or(ffmpeg_error_text(run->err));
    if (cause.empty()) cause = failure_reason("ffmpeg", *run);
    co_return fail(ErrorCode::ToolFailed, cause);
  }
  co_return path_to_string(output);
}

boost::asio::awaitable<Result<std::string>> download_link(const BatchJob& job, bool& playlist) {
  auto additions = download_format_additions(DownloadUse::Entry, job.format, false, job.quality);
  auto command = batch_download_command(*job.program, job.input, *job.tool_folder,
                                        path_to_string(absolute_for_tool(job.job_folder)),
                                        additions.value_or(std::vector<std::string>{}));
  job.job->set_stage(JobStage::Resolving);
  // The run has a scope of its own within the job's, so that it alone can be ended when yt-dlp turns out to be
  // downloading a playlist ("--no-playlist" keeps a link that is a medium in a list to the medium).
  auto run_scope = std::make_shared<CancelScope>(job.job->scope());
  auto seen_playlist = std::make_shared<std::atomic<bool>>(false);
  command.scope = run_scope;
  if (auto cookies = job.job->cookies_from_browser()) command.cookies_from_browser = *cookies;
  command.on_line = [follow = follow_ytdlp(job.job, true), run_scope, seen_playlist](std::string_view line) {
    if (seen_playlist->load()) return;
    if (line.starts_with("[download] Downloading playlist: ") ||
        line.starts_with("[download] Downloading multi_video: ")) {
      seen_playlist->store(true);
      run_scope->mark();
      end_children_in(*run_scope);
      return;
    }
    follow(line);
  };
  ToolRequest request = command.request();
  auto run = co_await run_awaited(std::move(request));
  if (seen_playlist->load() && !job.job->cancelled()) {
    playlist = true;
    remove_folder_quietly(job.job_folder);
    co_return fail("yt-dlp produced no file");
  }
  if (!run) {
    diagnostic(format_text("Failed to execute yt-dlp binary for URL '{}'. Error: {}", job.input, run.error()));
    remove_folder_quietly(job.job_folder);
    co_return run.failure();
  }
  if (!run->success()) {
    diagnostic(format_text("yt-dlp failed for URL '{}'.\nStatus: exit code: {}\nStdout: {}\nStderr: {}", job.input,
                           run->exit_code, run->out_text(), run->err_text()));
    remove_folder_quietly(job.job_folder);
    co_return fail(ErrorCode::ToolFailed, failure_reason("yt-dlp", *run));
  }
  std::error_code ec;
  for (fs::directory_iterator it(job.job_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (it->path().filename() == kOwnerMarkerName) continue;
    if (!it->is_regular_file(status_ec)) continue;
    auto finished = co_await finish_for_quality(job.job, it->path(), job.quality);
    if (!finished) {
      remove_folder_quietly(job.job_folder);
      co_return finished.failure();
    }
    co_return path_to_string(*finished);
  }
  diagnostic(format_text("yt-dlp succeeded but task folder is empty: {}", path_to_string(job.job_folder)));
  remove_folder_quietly(job.job_folder);
  co_return fail("yt-dlp produced no file");
}

boost::asio::awaitable<Result<std::string>> run_entry(BatchJob& job, bool& playlist) {
  // Queued jobs of a cancelled batch start nothing: their waits end at once, with no slot.
  auto slot = co_await job.job->wait_for_slot();
  if (!slot) co_return fail(ErrorCode::Cancelled, "Cancelled");
  // The job folder is made here, exclusively and private to this user: a name that exists is passed over.
  // A download an earlier run of the batch began continues in its folder.
  std::error_code ec;
  if (!(job.earlier_folder && fs::is_directory(job.job_folder, ec))) {
    auto made = make_work_folder(job.job_folder.parent_path(), job.job_folder.filename().string());
    if (!made) co_return fail("Failed to create temp dir: {}", made.error());
    job.job_folder = *made;
  }
  job.job->add_made_folder(job.job_folder);
  auto batch = job.job->parent();
  const nlohmann::json noted{{"id", job.job->id()}, {"folder", path_to_string(job.job_folder)}};
  if (batch && !job.note_key.empty()) batch->note(job.note_key, noted, job.job_folder);
  Result<std::string> outcome;
  if (job.is_local) {
    outcome = co_await convert_local(job);
  } else {
    outcome = co_await download_link(job, playlist);
  }
  if (playlist) co_return outcome;
  // The produced file stays in the job folder until the archive holds it; the batch removes it then.
  if (outcome) {
    job.job->keep_partial_files();
    if (batch && !job.note_key.empty()) {
      auto done = noted;
      done["produced"] = *outcome;
      batch->note(job.note_key, std::move(done));
    }
  }
  co_return outcome;
}

}  // namespace

std::string tool_failure_text(const std::string& tool, const RunResult& run) { return failure_reason(tool, run); }

boost::asio::awaitable<BatchEntryOutcome> run_batch_job(BatchJob job) {
  bool playlist = false;
  auto outcome = co_await run_entry(job, playlist);
  if (!playlist) co_return BatchEntryOutcome{job.job->finish(std::move(outcome))};
  // The tool slot is given back (run_entry has returned): the listing's items wait for slots of their own.
  auto listed = co_await fetch_media_info(job.job, *job.program, job.input);
  if (listed && !listed->is_playlist)
    listed = fail(ErrorCode::InvalidArgument, "This link is not a playlist: {}", quoted_input(job.input));
  if (!listed) co_return BatchEntryOutcome{job.job->finish(Result<std::string>(listed.failure()))};
  if (listed->title) job.job->set_title(*listed->title);
  (void)job.job->finish(Status(Done{}));
  co_return BatchEntryOutcome{fail("yt-dlp produced no file"), std::move(*listed)};
}

}  // namespace plenatrix

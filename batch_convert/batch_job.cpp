// Running one batch job under the batch limiter, with the diagnostics of a failed job.
#include "batch_convert/batch_job.h"

#include <vector>

#include "app/file_io.h"
#include "app/result.h"
#include "app/text.h"
#include "app/tool_runner.h"
#include "batch_convert/diagnostics.h"
#include "single_convert/media_formats.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

boost::asio::awaitable<std::optional<std::string>> convert_local(const BatchJob& job) {
  fs::path input(job.input);
  std::string stem = input.has_filename() ? path_to_string(input.stem()) : std::string("converted");
  fs::path output = job.job_folder / fill("{}.{}", {stem, ffmpeg_output_extension(job.format)});
  std::vector<std::string> args{"-y", "-i", job.input};
  for (auto& option : ffmpeg_conversion_options(job.format)) args.push_back(option);
  args.push_back(output.string());
  ToolRequest request{resolve_tool("ffmpeg"), std::move(args), {}};
  auto run = co_await run_awaited(std::move(request));
  if (!run) {
    diagnostic(fill("Failed to execute ffmpeg for local batch conversion of {}: {}", {job.input, run.error()}));
    remove_folder_quietly(job.job_folder);
    co_return std::nullopt;
  }
  if (!run->success()) {
    diagnostic(fill("Local batch conversion failed for {}: {}", {job.input, run->err_text()}));
    remove_folder_quietly(job.job_folder);
    co_return std::nullopt;
  }
  co_return path_to_string(output);
}

boost::asio::awaitable<std::optional<std::string>> download_link(const BatchJob& job) {
  std::vector<std::string> args{"--js-runtimes",
                                "node",
                                job.input,
                                "--ffmpeg-location",
                                *job.tool_folder,
                                "--paths",
                                path_to_string(job.job_folder),
                                "--output",
                                "%(title)s.%(ext)s",
                                "--no-playlist",
                                "--concurrent-fragments",
                                "8",
                                "--postprocessor-args",
                                "ffmpeg:-threads 0",
                                "--no-check-certificate",
                                "--no-mtime"};
  for (auto& extra : batch_format_args(job.format)) args.push_back(extra);
  ToolRequest request{*job.program, std::move(args), ytdlp_env(true)};
  auto run = co_await run_awaited(std::move(request));
  if (!run) {
    diagnostic(fill("Failed to execute yt-dlp binary for URL '{}'. Error: {}", {job.input, run.error()}));
    remove_folder_quietly(job.job_folder);
    co_return std::nullopt;
  }
  if (!run->success()) {
    diagnostic(fill("yt-dlp failed for URL '{}'.\nStatus: exit code: {}\nStdout: {}\nStderr: {}",
                    {job.input, std::to_string(run->exit_code), run->out_text(), run->err_text()}));
    remove_folder_quietly(job.job_folder);
    co_return std::nullopt;
  }
  std::error_code ec;
  for (fs::directory_iterator it(job.job_folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code status_ec;
    if (it->is_regular_file(status_ec)) co_return path_to_string(it->path());
  }
  diagnostic(fill("yt-dlp succeeded but task folder is empty: {}", {path_to_string(job.job_folder)}));
  remove_folder_quietly(job.job_folder);
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> run_batch_job(BatchJob job) {
  auto permit = co_await job.limiter->acquire();
  std::error_code ignored;
  fs::create_directories(job.job_folder, ignored);
  std::optional<std::string> outcome;
  if (job.is_local) {
    outcome = co_await convert_local(job);
  } else {
    outcome = co_await download_link(job);
  }
  co_return outcome;
}

}  // namespace plenatrix

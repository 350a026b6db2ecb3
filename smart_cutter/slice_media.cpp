// The one-range export: cut a range with ffmpeg into a free name of the download folder, offer it on the clipboard.
#include <cmath>
#include <filesystem>

#include "core/ffmpeg_errors.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "smart_cutter/clipboard_offer.h"
#include "smart_cutter/commands.h"
#include "smart_cutter/slice_options.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

boost::asio::awaitable<Result<std::string>> slice_one(std::shared_ptr<Job> job, const Args& args,
                                                      HostContext& context) {
  const std::string& input = args.string("inputPath");
  const double start = args.number("startTime");
  const double duration = args.number("duration");
  const std::string& media_type = args.string("mediaType");
  const double volume = args.optional_number("volumeScale").value_or(1.0);
  if (!is_cut_range(start, duration))
    co_return fail(ErrorCode::InvalidArgument, "Invalid cut range: start {}, duration {}", seconds_text(start),
                   seconds_text(duration));
  if (auto names = check_custom_names(args.optional_string("customName"), args.optional_string("customFormat")); !names)
    co_return names.failure();
  // ffmpeg's own words for a missing input, said before it starts: a FIFO or a device would block it.
  if (!is_regular_file_at(input))
    co_return fail(ErrorCode::NotFound, "FFmpeg failed: {}: No such file or directory", quoted_input(input));

  const fs::path folder = prepared_download_folder();
  const std::string base = slice_base_name(args.optional_string("customName"), fs::path(input));
  const std::string ext = slice_extension(args.optional_string("customFormat"), media_type);
  if (!is_valid_text(folder.string())) co_return fail("Invalid output path");
  ChosenName output = reserve_free_name(
      folder, [&](unsigned n) { return n == 0 ? base + "." + ext : base + "_" + std::to_string(n) + "." + ext; });

  std::vector<std::string> ffmpeg_args{"-y", "-ss",           seconds_text(start), "-t", seconds_text(duration),
                                       "-i", tool_path(input)};
  for (auto& a : slice_codec_args(media_type, ext, volume)) ffmpeg_args.push_back(std::move(a));
  ffmpeg_args.push_back(tool_path(output.path));

  // The reserved name is the job's from now on: the host's end removes it with the job's other files.
  job->add_partial_file(output.path);
  auto slot = co_await job->wait_for_slot();
  if (!slot) {
    release_if_empty(output);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }
  job->set_stage(JobStage::Cutting);
  ToolRequest request{resolve_tool("ffmpeg"), std::move(ffmpeg_args), {}};
  request.scope = job->scope();
  request.on_line = follow_ffmpeg(job, duration);
  auto run = co_await run_awaited(std::move(request));
  if (!run) {
    release_if_empty(output);
    co_return fail("FFmpeg slice failed: {}", run.error());
  }
  if (!run->success() || ffmpeg_output_incomplete(run->err)) {
    release_if_empty(output);
    if (run->success()) {
      std::error_code ec;
      fs::remove(output.path, ec);  // only container headers, or cut short: nothing usable
    }
    if (auto stopped = stopped_failure("ffmpeg", *run)) co_return *stopped;
    co_return fail(ErrorCode::ToolFailed, "FFmpeg failed: {}", ffmpeg_error_text(run->err));
  }
  keep_reserved_name(output);
  offer_on_clipboard(context, {output.path});
  co_return path_to_string(output.path);
}

}  // namespace

boost::asio::awaitable<Result<JobOutcome>> slice_media(const Args& args, HostContext& context,
                                                       const std::shared_ptr<Job>& job) {
  auto produced = co_await slice_one(job, args, context);
  if (!produced) co_return produced.failure();
  co_return JobOutcome{*produced, fs::path(*produced)};
}

}  // namespace plenatrix

// The many-range export: one ffmpeg run per cut into a work folder of its own, then one ZIP archive of the pieces.
#include <filesystem>

#include "core/desktop_shell.h"
#include "core/ffmpeg_errors.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/jobs.h"
#include "core/packing_thread.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/work_area.h"
#include "core/work_registry.h"
#include "smart_cutter/commands.h"
#include "smart_cutter/cut_archive.h"
#include "smart_cutter/slice_options.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

boost::asio::awaitable<Result<std::string>> slice_many(std::shared_ptr<Job> job, const Args& args,
                                                       HostContext& context) {
  const std::string& input = args.string("inputPath");
  const auto& cuts = args.cuts("cuts");
  const std::string& media_type = args.string("mediaType");
  if (cuts.empty()) co_return fail(ErrorCode::InvalidArgument, "No cuts specified");
  for (std::size_t i = 0; i < cuts.size(); ++i)
    if (!is_cut_range(cuts[i].start_time, cuts[i].duration))
      co_return fail(ErrorCode::InvalidArgument, "Invalid cut range for segment {}: start {}, duration {}", i + 1,
                     seconds_text(cuts[i].start_time), seconds_text(cuts[i].duration));
  if (auto names = check_custom_names(args.optional_string("customName"), args.optional_string("customFormat")); !names)
    co_return names.failure();
  // ffmpeg's own words for a missing input, said before it starts: a FIFO or a device would block it.
  if (!is_regular_file_at(input))
    co_return fail(ErrorCode::NotFound, "FFmpeg failed for segment 1: {}: No such file or directory",
                   quoted_input(input));

  const fs::path folder = prepared_download_folder();
  const std::string base = slice_base_name(args.optional_string("customName"), fs::path(input));
  const std::string ext = slice_extension(args.optional_string("customFormat"), media_type);
  const std::string stamp = local_timestamp("%Y%m%d_%H%M%S");

  // The stamp has one-second resolution; the folder gets a counter when a call of the same second has it.
  auto work = make_work_folder(private_temp_folder(kBulkSliceWorkName), "bulk_" + stamp);
  if (!work) co_return fail("Failed to create temp directory: {}", work.error());
  job->add_made_folder(*work);

  auto slot = co_await job->wait_for_slot();
  if (!slot) {
    remove_folder_quietly(*work);
    co_return fail(ErrorCode::Cancelled, "Cancelled");
  }
  job->set_stage(JobStage::Cutting);
  const std::string ffmpeg = resolve_tool("ffmpeg");
  const auto codec_args = slice_codec_args(media_type, ext, 1.0);
  std::vector<ArchiveItem> items;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const std::string piece_name = base + "_segment_" + number + "." + ext;
    const fs::path piece = *work / piece_name;
    if (!is_valid_text(piece.string())) {
      remove_folder_quietly(*work);
      co_return fail("Invalid output path");
    }
    std::vector<std::string> ffmpeg_args{
        "-y", "-ss", seconds_text(cuts[i].start_time), "-t", seconds_text(cuts[i].duration), "-i", tool_path(input)};
    ffmpeg_args.insert(ffmpeg_args.end(), codec_args.begin(), codec_args.end());
    ffmpeg_args.push_back(tool_path(piece));
    ToolRequest request{ffmpeg, std::move(ffmpeg_args), {}};
    request.scope = job->scope();
    TransferProgress progress;
    progress.percent = 100.0 * static_cast<double>(i) / static_cast<double>(cuts.size());
    job->report(progress);
    auto run = co_await run_awaited(std::move(request));
    if (!run) {
      remove_folder_quietly(*work);
      co_return fail("FFmpeg segment slice failed: {}", run.error());
    }
    if (!run->success() || ffmpeg_output_incomplete(run->err)) {
      remove_folder_quietly(*work);
      if (auto stopped = stopped_failure("ffmpeg", *run)) co_return *stopped;
      co_return fail(ErrorCode::ToolFailed, "FFmpeg failed for segment {}: {}", number, ffmpeg_error_text(run->err));
    }
    items.push_back(ArchiveItem{piece, piece_name});
  }

  const std::string first = base + "_cuts_" + stamp;
  ChosenName archive = reserve_free_name(
      folder, [&](unsigned n) { return n == 0 ? first + ".zip" : first + "_" + std::to_string(n) + ".zip"; });
  job->set_stage(JobStage::Packing);
  job->add_partial_file(archive.path);
  auto zipped =
      co_await on_packing_thread(job->work().packing(), [&] { return write_cut_archive(archive.path, items); });
  remove_folder_quietly(*work);
  if (!zipped) {
    release_if_empty(archive);
    co_return fail("Zipping segments failed: {}", zipped.error());
  }
  keep_reserved_name(archive);
  context.shell.offer_files({archive.path});
  co_return path_to_string(archive.path);
}

}  // namespace

boost::asio::awaitable<Result<JobOutcome>> slice_media_bulk(const Args& args, HostContext& context,
                                                            const std::shared_ptr<Job>& job) {
  auto produced = co_await slice_many(job, args, context);
  if (!produced) co_return produced.failure();
  co_return JobOutcome{*produced, fs::path(*produced)};
}

}  // namespace plenatrix

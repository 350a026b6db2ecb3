// cut_pieces: the ffmpeg runs of a many-range cut, shared by the one-file and the many-file exports.
#include "smart_cutter/slice_pieces.h"

#include "core/ffmpeg_errors.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "smart_cutter/slice_options.h"

namespace plenatrix {
namespace fs = std::filesystem;

// Cuts one input into separate files by running ffmpeg once per time range, strictly one after
// another. check_cut_list looks at the request alone and cut_pieces does not call it, so a caller
// has to run it first; the input check is made inside cut_pieces. A range's list position, counted
// from 1, links its file name to its error text. The first failure ends the coroutine and returns
// no items, even for pieces already written.
Status check_cut_list(const std::vector<BulkCutRange>& cuts) {
  if (cuts.empty()) return fail(ErrorCode::InvalidArgument, "No cuts specified");
  for (std::size_t i = 0; i < cuts.size(); ++i)
    if (!is_cut_range(cuts[i].start_time, cuts[i].duration))
      return fail(ErrorCode::InvalidArgument, "Invalid cut range for segment {}: start {}, duration {}", i + 1,
                  seconds_text(cuts[i].start_time), seconds_text(cuts[i].duration));
  return Done{};
}

Status check_cut_input(const std::string& input) {
  if (is_regular_file_at(input)) return Done{};
  return fail(ErrorCode::NotFound, "FFmpeg failed for segment 1: {}: No such file or directory", quoted_input(input));
}

// The parameters are taken by value so that they live in the coroutine frame across each co_await.
boost::asio::awaitable<Result<std::vector<ArchiveItem>>> cut_pieces(std::shared_ptr<Job> job, PieceCut cut,
                                                                    std::vector<BulkCutRange> cuts) {
  if (auto checked = check_cut_input(cut.input); !checked) co_return checked.failure();
  const std::string ffmpeg = resolve_tool("ffmpeg");
  const auto codec_args = slice_codec_args(cut.media_type, cut.extension, 1.0);
  std::vector<ArchiveItem> items;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::string number = std::to_string(i + 1);
    const std::string piece_name = cut.base + "_segment_" + number + "." + cut.extension;
    const fs::path piece = cut.folder / piece_name;
    if (!is_valid_text(piece.string())) co_return fail("Invalid output path");
    // "-y" overwrites an existing piece instead of asking. "-ss" and "-t" stand before "-i", so
    // they act on the input: ffmpeg seeks to the start, then reads only the given duration.
    std::vector<std::string> ffmpeg_args{"-y",
                                         "-ss",
                                         seconds_text(cuts[i].start_time),
                                         "-t",
                                         seconds_text(cuts[i].duration),
                                         "-i",
                                         tool_path(cut.input)};
    ffmpeg_args.insert(ffmpeg_args.end(), codec_args.begin(), codec_args.end());
    ffmpeg_args.push_back(tool_path(piece));
    ToolRequest request{ffmpeg, std::move(ffmpeg_args), {}};
    request.scope = job->scope();
    TransferProgress progress;
    // Reported before the run, so it counts finished pieces: four ranges give 0, 25, 50 and 75,
    // and 100 is not reported here.
    progress.percent = 100.0 * static_cast<double>(i) / static_cast<double>(cuts.size());
    job->report(progress);
    auto run = co_await run_awaited(std::move(request));
    if (!run) co_return fail("FFmpeg segment slice failed: {}", run.error());
    // A successful exit is not enough: the error text is also examined for incomplete output.
    // stopped_failure is asked first, so its result takes precedence over the segment message.
    if (!run->success() || ffmpeg_output_incomplete(run->err)) {
      if (auto stopped = stopped_failure("ffmpeg", *run)) co_return *stopped;
      co_return fail(ErrorCode::ToolFailed, "FFmpeg failed for segment {}: {}", number, ffmpeg_error_text(run->err));
    }
    // Only the archive entry gets the prefix: with "talk/", the file talk_segment_2.mp3 is entered
    // as talk/talk_segment_2.mp3.
    items.push_back(ArchiveItem{piece, cut.entry_prefix + piece_name});
  }
  co_return items;
}

}  // namespace plenatrix

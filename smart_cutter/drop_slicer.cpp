// The drop engine: ffmpeg's EBU R128 meter, the peak choice, the full-track copy or transcode, the clip encodes.
#include "smart_cutter/drop_slicer.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "core/diagnostics.h"
#include "core/ffmpeg_errors.h"
#include "core/file_io.h"
#include "core/file_names.h"
#include "core/media_formats.h"
#include "core/progress_lines.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "smart_cutter/drop_analysis.h"
#include "smart_cutter/drop_rules.h"
#include "smart_cutter/slice_options.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// The fade length as ffmpeg reads it ("1.5"). A plain function: g++ 12 cannot keep arrays in coroutine frames.
std::string fade_length_text() {
  char text[32];
  std::snprintf(text, sizeof text, "%g", drop_rules::kFadeOut);
  return text;
}

// The full track encoded as MP3 with the drop package's settings.
std::vector<std::string> transcode_arguments(const std::string& input, const std::string& output) {
  std::vector<std::string> args{"-y", "-i", input};
  for (auto& setting : encoder_settings(EncoderUse::Drop, "mp3")) args.push_back(std::move(setting));
  args.push_back(output);
  return args;
}

// One clip from `start` for `length` seconds, faded out by `fade`, encoded like the full track.
std::vector<std::string> clip_arguments(const ClipWindow& clip, const std::string& input, const std::string& fade,
                                        const std::string& output) {
  std::vector<std::string> args{"-y",  "-ss", seconds_text(clip.start), "-t", seconds_text(clip.length), "-i", input,
                                "-af", fade};
  for (auto& setting : encoder_settings(EncoderUse::Drop, "mp3")) args.push_back(std::move(setting));
  args.push_back(output);
  return args;
}

// The track's share of the work as a percent of the "cutting" stage: the meter's pass over the track is the
// larger part (all of it up to `meter_share`), the full-track copy and the clips share the rest.
void report_percent(const std::shared_ptr<Job>& job, double percent) {
  if (!job) return;
  TransferProgress progress;
  progress.percent = std::clamp(percent, 0.0, 100.0);
  job->report(progress);
}

// Follows the meter's lines: its "t:" against the duration ffmpeg lists for the input, scaled to `share`.
std::function<void(std::string_view)> follow_meter(std::shared_ptr<Job> job, double share) {
  struct Seen {
    std::mutex mutex;
    std::optional<double> duration;
  };
  auto seen = std::make_shared<Seen>();
  return [job = std::move(job), seen, share](std::string_view line) {
    if (auto listed = parse_ffmpeg_duration(line)) {
      std::lock_guard lock(seen->mutex);
      if (!seen->duration && *listed > 0) seen->duration = *listed;
      return;
    }
    auto point = parse_meter_line(line);
    if (!point) return;
    std::optional<double> total;
    {
      std::lock_guard lock(seen->mutex);
      total = seen->duration;
    }
    if (total) report_percent(job, point->time / *total * share);
  };
}

}  // namespace

boost::asio::awaitable<Result<std::vector<fs::path>>> slice_track_drops(fs::path input, std::string track_name,
                                                                        fs::path output_folder,
                                                                        std::shared_ptr<Job> job) {
  std::shared_ptr<const CancelScope> scope = job ? job->scope() : nullptr;
  if (job) job->set_stage(JobStage::Cutting);
  const std::string input_text = input.string();
  if (!is_valid_text(input_text)) co_return fail(ErrorCode::InvalidArgument, "Invalid input audio path");
  // What a missing input ends in, said before ffmpeg starts: on a FIFO or a device it would wait for ever.
  if (!is_regular_file_at(input)) co_return fail(ErrorCode::NotFound, "No loudness data parsed from audio file");
  const std::string ffmpeg = resolve_tool("ffmpeg");
  const std::string input_argument = tool_path(input);
  const bool copied = to_lower_ascii(input.extension().string()) == ".mp3";
  const double meter_share = copied ? 80.0 : 60.0;
  const double full_share = copied ? 80.0 : 85.0;

  ToolRequest meter_request{
      ffmpeg, {"-nostats", "-i", input_argument, "-filter_complex", "ebur128=peak=true", "-f", "null", "-"}, {}};
  meter_request.scope = scope;
  if (job) meter_request.on_line = follow_meter(job, meter_share);
  auto meter = co_await run_awaited(std::move(meter_request));
  if (!meter) co_return fail("Failed to execute ffmpeg for peak analysis: {}", meter.error());
  // A meter stopped half-way has measured only part of the track.
  if (auto stopped = stopped_failure("ffmpeg", *meter)) co_return *stopped;
  const auto series = parse_meter_output(meter->err_text());
  meter->err.clear();
  meter->err.shrink_to_fit();
  if (series.empty()) co_return fail("No loudness data parsed from audio file");
  const DropChoice drops = choose_drops(series);

  std::error_code ec;
  fs::create_directories(output_folder, ec);
  if (ec) co_return fail("Failed to create output directory for song: {}", ec.message());

  std::vector<fs::path> written;
  const std::string fade_length = fade_length_text();
  const fs::path full = output_folder / (track_name + "_Full.mp3");
  report_percent(job, meter_share);
  if (copied) {
    fs::copy_file(input, full, fs::copy_options::overwrite_existing, ec);
    if (ec) co_return fail("Failed to copy full track: {}", ec.message());
  } else {
    if (!is_valid_text(full.string())) co_return fail("Invalid output path");
    ToolRequest transcode_request{ffmpeg, transcode_arguments(input_argument, tool_path(full)), {}};
    transcode_request.scope = scope;
    auto transcode = co_await run_awaited(std::move(transcode_request));
    if (!transcode) co_return fail("Failed to transcode track to mp3: {}", transcode.error());
    if (!transcode->success() || ffmpeg_output_incomplete(transcode->err)) {
      std::error_code ec;
      fs::remove(full, ec);
      if (auto stopped = stopped_failure("ffmpeg", *transcode)) co_return *stopped;
      co_return fail(ErrorCode::ToolFailed, "Transcoding failed: {}", ffmpeg_error_text(transcode->err));
    }
  }
  written.push_back(full);
  report_percent(job, full_share);

  for (std::size_t k = 1; k <= drops.peaks.size(); ++k) {
    const ClipWindow clip = plan_clip(series, drops.peaks[k - 1], drops.effective_duration);
    const fs::path clip_path = output_folder / (track_name + "_drop_" + std::to_string(k) + ".mp3");
    if (!is_valid_text(clip_path.string())) co_return fail("Invalid drop output path");
    const std::string fade = "afade=t=out:st=" + seconds_text(clip.fade_start) + ":d=" + fade_length;
    ToolRequest clip_request{ffmpeg, clip_arguments(clip, input_argument, fade, tool_path(clip_path)), {}};
    clip_request.scope = scope;
    auto run = co_await run_awaited(std::move(clip_request));
    if (!run) co_return fail("Failed to execute ffmpeg for slice: {}", run.error());
    if (!run->success() || ffmpeg_output_incomplete(run->err)) {
      report_percent(job, full_share + (100.0 - full_share) * static_cast<double>(k) / drops.peaks.size());
      std::error_code ec;
      fs::remove(clip_path, ec);
      // A clip ffmpeg could not make is left out; one whose ffmpeg was stopped fails the track.
      if (auto stopped = stopped_failure("ffmpeg", *run)) co_return *stopped;
      diagnostic(format_text("FFmpeg drop slice {} failed: {}", k, ffmpeg_error_text(run->err)));
      continue;
    }
    written.push_back(clip_path);
    report_percent(job, full_share + (100.0 - full_share) * static_cast<double>(k) / drops.peaks.size());
  }
  co_return written;
}

}  // namespace plenatrix

// The waveform command: ffprobe for a picture stream, ffmpeg's 500 Hz mono decode, and the point reduction.
#include "smart_cutter/waveform.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "core/file_io.h"
#include "core/file_names.h"
#include "core/jobs.h"
#include "core/media_formats.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "smart_cutter/commands.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinPoints = 3000;
constexpr std::size_t kMaxPoints = 35000;
constexpr double kPointsPerSecond = 60.0;
constexpr float kPeakWeight = 0.7f;
constexpr float kRmsWeight = 0.3f;
constexpr float kShapeExponent = 0.55f;
constexpr float kTopHeight = 0.85f;

float sample_at(std::string_view bytes, std::size_t index) {
  auto lo = static_cast<std::uint8_t>(bytes[2 * index]);
  auto hi = static_cast<std::uint8_t>(bytes[2 * index + 1]);
  auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  return std::fabs(static_cast<float>(value));
}

// 60 points per second of media, truncated (saturating), kept within 3000 … 35000.
std::size_t target_points(double duration) {
  double wanted = kPointsPerSecond * duration;
  std::size_t target = 0;
  if (wanted >= static_cast<double>(std::numeric_limits<std::size_t>::max()))
    target = std::numeric_limits<std::size_t>::max();
  else if (wanted > 0) target = static_cast<std::size_t>(wanted);
  return std::clamp(target, kMinPoints, kMaxPoints);
}

// A float written with its shortest round-trip text, read back as the double the JSON writer prints.
double shortest_double(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace

double waveform_duration(std::size_t sample_count) {
  return static_cast<double>(sample_count) / static_cast<double>(kWaveformSampleRate);
}

std::vector<float> reduce_waveform(std::string_view s16le) {
  const std::size_t n = s16le.size() / 2;
  if (n == 0) return {};
  const std::size_t target = target_points(waveform_duration(n));
  float ratio = std::max(static_cast<float>(n) / static_cast<float>(target), 1.0f);
  const std::size_t chunk = static_cast<std::size_t>(ratio);

  std::vector<float> points;
  points.reserve((n + chunk - 1) / chunk);
  float highest = 0;
  for (std::size_t begin = 0; begin < n; begin += chunk) {
    const std::size_t end = std::min(begin + chunk, n);
    float peak = 0;
    float squares = 0;
    for (std::size_t i = begin; i < end; ++i) {
      float s = sample_at(s16le, i);
      peak = std::max(peak, s);
      squares += s * s;
    }
    float rms = std::sqrt(squares / static_cast<float>(end - begin));
    float point = kPeakWeight * peak + kRmsWeight * rms;
    highest = std::max(highest, point);
    points.push_back(point);
  }
  if (highest > 0)
    for (auto& p : points) p = std::pow(p / highest, kShapeExponent) * kTopHeight;
  return points;
}

bool has_video_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2 || to_utf8_lossy(ext) != ext) return false;
  return is_video_extension(ext.substr(1));
}

nlohmann::json to_json(const WaveformData& data) {
  nlohmann::json amplitudes = nlohmann::json::array();
  for (float a : data.amplitudes) amplitudes.push_back(shortest_double(a));
  nlohmann::json object;
  object["amplitudes"] = std::move(amplitudes);
  object["duration"] = data.duration;
  object["file_path"] = data.file_path;
  object["is_video"] = data.is_video;
  return object;
}

namespace {

boost::asio::awaitable<Reply> waveform_of(std::shared_ptr<Job> job, const Args& args) {
  const std::string& path = args.string("path");
  // Only a regular file: ffprobe and ffmpeg would wait for ever on a FIFO or a device.
  if (!is_regular_file_at(path)) co_return fail(ErrorCode::NotFound, "File does not exist");
  auto slot = co_await job->wait_for_slot();
  if (!slot) co_return fail(ErrorCode::Cancelled, "Cancelled");
  job->set_stage(JobStage::Converting);

  WaveformData data;
  data.file_path = path;
  ToolRequest probe_request{resolve_tool("ffprobe"),
                            {"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name", "-of",
                             "default=noprint_wrappers=1:nokey=1", tool_path(path)},
                            {}};
  probe_request.scope = job->scope();
  auto probe = co_await run_awaited(std::move(probe_request));
  if (probe) {
    if (auto stopped = stopped_failure("ffprobe", *probe)) co_return *stopped;
    data.is_video = !trim(probe->out_text()).empty();
  } else data.is_video = has_video_extension(fs::path(path));

  ToolRequest decode_request{
      resolve_tool("ffmpeg"), {"-i", tool_path(path), "-ar", "500", "-ac", "1", "-f", "s16le", "-"}, {}};
  // ffmpeg writes raw samples a few dozen bytes at a time; into memory they cost no wake-up each.
  decode_request.output_to_memory = true;
  decode_request.scope = job->scope();
  decode_request.on_line = follow_ffmpeg(job);
  auto decode = co_await run_awaited(std::move(decode_request));
  if (!decode) co_return fail("Failed to execute ffmpeg: {}", decode.error());
  // The samples of a decode stopped half-way are only the start of the file.
  if (auto stopped = stopped_failure("ffmpeg", *decode)) co_return *stopped;
  data.amplitudes = reduce_waveform(decode->out);
  if (data.amplitudes.empty()) co_return fail("Could not extract any audio data from this file");
  data.duration = waveform_duration(decode->out.size() / 2);
  decode->out.clear();
  decode->out.shrink_to_fit();
  co_return to_json(data);
}

}  // namespace

boost::asio::awaitable<Result<JobOutcome>> get_media_waveform(const Args& args, HostContext&,
                                                              const std::shared_ptr<Job>& job) {
  auto data = co_await waveform_of(job, args);
  if (!data) co_return data.failure();
  co_return JobOutcome{std::move(*data)};
}

}  // namespace plenatrix

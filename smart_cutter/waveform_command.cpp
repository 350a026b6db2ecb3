// The waveform command: a kept waveform, else ffprobe for the streams, rate and length, the decode at the audio's
// own rate, the points (then kept).
#include <sched.h>

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <optional>
#include <thread>

#include "core/file_io.h"
#include "core/file_names.h"
#include "core/jobs.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "smart_cutter/commands.h"
#include "smart_cutter/waveform.h"
#include "smart_cutter/waveform_cache.h"
#include "smart_cutter/waveform_decode.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// The cores this process may run on (its affinity mask: a container's or taskset's limit), else the machine's.
unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The decode rate when ffprobe tells none: well above the audible band.
constexpr int kFallbackRate = 48000;

struct Probe {
  bool is_video = false;
  int rate = kFallbackRate;
  std::optional<double> duration;
};

// ffprobe's JSON: a video stream (an attached picture counts), the first audio stream's rate, the file's length.
Probe read_probe(const std::string& text) {
  Probe probe;
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return probe;
  bool have_rate = false;
  if (auto streams = json.find("streams"); streams != json.end() && streams->is_array())
    for (const auto& stream : *streams) {
      const std::string type = stream.value("codec_type", "");
      if (type == "video") probe.is_video = true;
      if (type == "audio" && !have_rate) {
        int rate = std::atoi(stream.value("sample_rate", "").c_str());
        if (rate > 0) {
          probe.rate = rate;
          have_rate = true;
        }
      }
    }
  if (auto format = json.find("format"); format != json.end() && format->is_object()) {
    const std::string text_duration = format->value("duration", "");
    char* end = nullptr;
    double seconds = std::strtod(text_duration.c_str(), &end);
    if (!text_duration.empty() && end && *end == '\0' && seconds > 0) probe.duration = seconds;
  }
  return probe;
}

boost::asio::awaitable<Reply> waveform_of(std::shared_ptr<Job> job, const Args& args) {
  const std::string& path = args.string("path");
  // Only a regular file: ffprobe and ffmpeg would wait for ever on a FIFO or a device.
  if (!is_regular_file_at(path)) co_return fail(ErrorCode::NotFound, "File does not exist");
  // A file opened before, unchanged since: its kept waveform, without a tool slot or a tool.
  const auto key = waveform_key(path);
  const auto cache = waveform_cache_folder();
  if (key && cache)
    if (auto kept = read_kept_waveform(*cache, *key)) {
      kept->file_path = path;
      co_return to_json(*kept);
    }
  auto slot = co_await job->wait_for_slot();
  if (!slot) co_return fail(ErrorCode::Cancelled, "Cancelled");
  job->set_stage(JobStage::Converting);

  WaveformData data;
  data.file_path = path;
  ToolRequest probe_request{
      resolve_tool("ffprobe"),
      {"-v", "error", "-show_entries", "stream=codec_type,sample_rate:format=duration", "-of", "json", tool_path(path)},
      {}};
  probe_request.scope = job->scope();
  auto probe_run = co_await run_awaited(std::move(probe_request));
  Probe probe;
  if (probe_run) {
    if (auto stopped = stopped_failure("ffprobe", *probe_run)) co_return *stopped;
    probe = read_probe(probe_run->out_text());
  } else probe.is_video = has_video_extension(fs::path(path));
  data.is_video = probe.is_video;

  const unsigned stretches = waveform_stretches(probe.duration, usable_cores());
  auto decode = co_await decode_peaks(path, probe.rate, probe.duration, stretches, job);
  if (!decode) co_return decode.failure();
  const std::uint64_t steps = steps_of(decode->samples, probe.rate);
  data.amplitudes = reduce_slots(decode->slots, steps);
  if (data.amplitudes.empty()) co_return fail("Could not extract any audio data from this file");
  data.duration = waveform_duration(steps);
  // Kept only when the file did not change while it was decoded.
  if (key && cache && !job->cancelled()) {
    auto after = waveform_key(path);
    if (after && after->size == key->size && after->modified_ns == key->modified_ns) keep_waveform(*cache, *key, data);
  }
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

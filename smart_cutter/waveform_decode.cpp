// Decoding for the waveform: ffmpeg runs over consecutive stretches of a file, their slots joined in order.
#include "smart_cutter/waveform_decode.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <mutex>

#include "core/cancel_scope.h"
#include "core/file_names.h"
#include "core/jobs.h"
#include "core/tool_runner.h"
#include "smart_cutter/run_all.h"

namespace plenatrix {
namespace asio = boost::asio;

namespace {

constexpr unsigned kMostStretches = 8;
constexpr double kShortestStretch = 30;
constexpr std::size_t kReadSize = 1 << 18;

struct Stretch {
  std::uint64_t start = 0;              // whole seconds from the file's start
  std::optional<std::uint64_t> length;  // whole seconds; none for the last stretch
};

struct StretchResult {
  PeakDecode decode;
  std::optional<Failure> failure;
};

// Shared by the stretches of one decode: the samples decoded so far, for the job's percent, and the first
// failure, which ends the other stretches' runs (their samples are of no use any more).
struct Progress {
  std::shared_ptr<Job> job;
  std::shared_ptr<CancelScope> scope;  // the stretches' runs, within the job's
  double expected = 0;                 // samples
  std::atomic<std::uint64_t> done{0};
  std::mutex mutex;
  std::optional<Failure> failure;

  void failed(Failure why) {
    {
      std::lock_guard lock(mutex);
      if (failure) return;
      failure = std::move(why);
    }
    scope->mark();
    end_children_in(*scope);
  }
};

std::vector<std::string> decode_args(const std::string& path, int rate, const Stretch& stretch) {
  std::vector<std::string> args;
  const bool early = stretch.start > 0;
  if (early) args.insert(args.end(), {"-ss", std::to_string(stretch.start - 1)});
  args.insert(args.end(), {"-i", tool_path(path)});
  if (stretch.length) args.insert(args.end(), {"-t", std::to_string(*stretch.length + (early ? 1 : 0))});
  // Written out in full buffers rather than one flush per decoded packet.
  args.insert(args.end(), {"-ar", std::to_string(rate), "-ac", "1", "-f", "s16le", "-flush_packets", "0", "-"});
  return args;
}

asio::awaitable<std::optional<StretchResult>> decode_stretch(std::string path, int rate, Stretch stretch,
                                                             std::shared_ptr<Progress> progress) {
  StretchResult result;
  ToolRequest request{resolve_tool("ffmpeg"), decode_args(path, rate, stretch), {}};
  request.scope = progress->scope;
  // A cancelled job, or a stretch that already failed, starts nothing more.
  if (progress->scope->cancelled()) {
    result.failure = fail(ErrorCode::Cancelled, "Cancelled");
    co_return result;
  }
  auto child = start_streamed(co_await asio::this_coro::executor, request);
  if (!child) {
    result.failure = fail("Failed to execute ffmpeg: {}", child.error());
    progress->failed(*result.failure);
    co_return result;
  }
  PeakSlotter slotter(rate, stretch.start > 0 ? static_cast<std::uint64_t>(rate) : 0);
  std::vector<char> buffer(kReadSize);
  for (;;) {
    auto [ec, n] =
        co_await (*child)->output().async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) {
      const std::uint64_t before = slotter.samples();
      slotter.add(std::string_view(buffer.data(), n));
      const std::uint64_t done = progress->done += slotter.samples() - before;
      if (progress->job && progress->expected > 0) {
        TransferProgress figures;
        figures.percent = std::clamp(done / progress->expected * 100.0, 0.0, 100.0);
        progress->job->report(figures);
      }
    }
    if (ec) break;
  }
  auto end = co_await (*child)->wait_for_end();
  // The samples of a decode stopped half-way are only the start of the stretch.
  if (auto stopped = stopped_failure("ffmpeg", end)) {
    result.failure = *stopped;
    progress->failed(*result.failure);
    co_return result;
  }
  result.decode.samples = slotter.samples();
  result.decode.slots = slotter.take();
  co_return result;
}

}  // namespace

unsigned waveform_stretches(std::optional<double> duration, unsigned cores) {
  if (!duration || !std::isfinite(*duration) || *duration < kSplitFromSeconds) return 1;
  const auto by_length = static_cast<unsigned>(std::min(*duration / kShortestStretch, double{kMostStretches}));
  return std::max(1u, std::min({std::max(cores, 1u), kMostStretches, by_length}));
}

asio::awaitable<Result<PeakDecode>> decode_peaks(std::string path, int rate, std::optional<double> duration,
                                                 unsigned stretches, std::shared_ptr<Job> job) {
  auto progress = std::make_shared<Progress>();
  progress->job = job;
  progress->scope = std::make_shared<CancelScope>(job ? job->scope() : nullptr);
  if (duration && std::isfinite(*duration) && *duration > 0) progress->expected = *duration * rate;

  std::vector<Stretch> plan;
  if (stretches <= 1 || !duration || !std::isfinite(*duration) || *duration <= 0) plan.push_back(Stretch{});
  else {
    const auto length = static_cast<std::uint64_t>(std::ceil(*duration / stretches));
    for (std::uint64_t start = 0; static_cast<double>(start) < *duration; start += length)
      plan.push_back(Stretch{start, length});
    plan.back().length.reset();
  }

  std::vector<asio::awaitable<std::optional<StretchResult>>> tasks;
  for (const auto& stretch : plan) tasks.push_back(decode_stretch(path, rate, stretch, progress));
  auto results = co_await run_all(co_await asio::this_coro::executor, std::move(tasks));

  PeakDecode joined;
  if (progress->failure) co_return *progress->failure;
  for (const auto& result : results) {
    if (!result) co_return fail("Could not extract any audio data from this file");
    if (result->failure) co_return *result->failure;
  }
  for (std::size_t k = 0; k < results.size(); ++k) {
    auto& part = results[k]->decode;
    joined.samples += part.samples;
    if (!plan[k].length) {
      joined.slots.insert(joined.slots.end(), part.slots.begin(), part.slots.end());
      break;
    }
    // A stretch holds exactly its seconds' worth; a shorter one means the file ends there.
    const std::uint64_t full = *plan[k].length * static_cast<std::uint64_t>(rate);
    const std::size_t full_slots = *plan[k].length * kWaveformSampleRate;
    if (part.samples < full) {
      joined.slots.insert(joined.slots.end(), part.slots.begin(), part.slots.end());
      break;
    }
    joined.samples -= part.samples - full;
    part.slots.resize(full_slots);
    joined.slots.insert(joined.slots.end(), part.slots.begin(), part.slots.end());
  }
  co_return joined;
}

}  // namespace plenatrix

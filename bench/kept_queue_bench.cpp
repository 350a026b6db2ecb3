// Benchmark (not a test): what keeping the queue costs the host. Twenty jobs (local conversions of short WAV files
// to MP3 through download_media_stream, four tools at a time) run in a host that keeps no queue and in one that
// keeps queue.json; reported: the host's CPU time in each, their ratio, and the queue's whole-file writes per job.
// Rounds: $PLENATRIX_BENCH_ROUNDS (default 3), alternating, the best of each kept.
#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <vector>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/job_queue.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace plenatrix;

// Sets the number of inputs made and also divides the write count, so the per-job figure stays
// right if it changes.
constexpr int kJobs = 20;

// Adds user and system time of all threads of this process. RUSAGE_SELF leaves out child
// processes, so the converters' own CPU is not counted. 2 s and 500000 µs read as 2.5.
double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The figures of one pass over all inputs; `writes_per_job` stays 0 when the runtime has no queue.
struct Run {
  double host_cpu = 0;
  double wall = 0;
  double writes_per_job = 0;
};

// Each call builds its own runtime, and the clocks start only after that, so start-up is not
// measured. All jobs are submitted before the first wait, which leaves it to the host how many run
// at once.
Run run_jobs(const std::vector<fs::path>& inputs, QueueKeeping queue) {
  HostRuntime runtime(make_headless_shell({}), 0, queue);
  const double before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::future<Reply>> replies;
  for (const auto& input : inputs)
    replies.push_back(boost::asio::co_spawn(
        runtime.context().executor,
        invoke(runtime.context(), "download_media_stream", json{{"url", input.string()}, {"format", "mp3"}, {"isTemp", true}}),
        boost::asio::use_future));
  // Waits in order of submission, so the loop ends once the slowest job has replied. A failed job
  // is only reported, and its time still counts.
  for (auto& reply : replies) {
    Reply done = reply.get();
    if (!done) std::fprintf(stderr, "a job failed: %s\n", done.error().c_str());
  }
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.host_cpu = cpu_seconds() - before;
  // The pointer is null without a kept queue. With one, 50 writes over 20 jobs give 2.5.
  if (auto* kept = runtime.work().queue()) run.writes_per_job = static_cast<double>(kept->writes()) / kJobs;
  return run;
}

}  // namespace

int main() {
  const char* rounds_text = std::getenv("PLENATRIX_BENCH_ROUNDS");
  // Text that is not a number reads as 0 and is raised to 1, so at least one round replaces the
  // starting values below.
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : 3;
  const fs::path root = fs::temp_directory_path() / ("plenatrix-queue-bench-" + std::to_string(::getpid()));
  fs::create_directories(root / "home" / "Downloads");
  fs::create_directories(root / "share" / "Brindlewick" / "Vantorix" / "utils");
  fs::create_directories(root / "tmp");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);

  std::vector<fs::path> inputs;
  for (int i = 0; i < kJobs; ++i) {
    fs::path file = root / ("tone" + std::to_string(i) + ".wav");
    // Each input is a four-second tone of its own pitch, from 300 Hz for the first to 680 Hz for
    // the twentieth.
    auto made = run_blocking(ToolRequest{"ffmpeg",
                                         {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=" + std::to_string(300 + i * 20) + ":duration=4",
                                          file.string()},
                                         {}});
    if (!made || !made->success()) {
      std::fprintf(stderr, "could not make %s\n", file.c_str());
      return 1;
    }
    inputs.push_back(file);
  }

  // The huge starting times lose to any real measurement in the first `std::min`.
  Run without{1e9, 1e9, 0}, with{1e9, 1e9, 0};
  for (int round = 0; round < rounds; ++round) {
    Run a = run_jobs(inputs, QueueKeeping::none);
    Run b = run_jobs(inputs, QueueKeeping::kept);
    // Each minimum is taken separately, so the best CPU time and the best wall time may come from
    // different rounds.
    without.host_cpu = std::min(without.host_cpu, a.host_cpu);
    without.wall = std::min(without.wall, a.wall);
    with.host_cpu = std::min(with.host_cpu, b.host_cpu);
    with.wall = std::min(with.wall, b.wall);
    // Taken from the last round, not as a minimum.
    with.writes_per_job = b.writes_per_job;
  }
  // Every runtime lived inside `run_jobs`, so none is left using these folders.
  fs::remove_all(root);

  std::printf("%d local conversions, 4 tools at a time, best of %d rounds\n", kJobs, rounds);
  std::printf("%-24s %10s %12s %14s\n", "", "wall s", "host CPU s", "writes / job");
  std::printf("%-24s %10.2f %12.3f %14s\n", "no queue (baseline)", without.wall, without.host_cpu, "-");
  std::printf("%-24s %10.2f %12.3f %14.2f\n", "kept queue", with.wall, with.host_cpu, with.writes_per_job);
  // Above 1 the kept queue costs CPU: 0.66 s against 0.60 s prints 1.10. A zero baseline prints
  // 0.00 instead of dividing.
  std::printf("host CPU ratio, kept queue / no queue: %.2f\n",
              without.host_cpu > 0 ? with.host_cpu / without.host_cpu : 0.0);
  return 0;
}

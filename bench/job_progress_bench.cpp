// Benchmark (not a test): what watching a download costs the host. The same rate-limited download from a local
// HTTP server is run by yt-dlp twice: once through download_media_stream (the host reads every progress line and
// emits job-progress events) and once as a bare tool run that only collects the output. Reported: the host's CPU
// time in each, yt-dlp's CPU time, and the host's share of yt-dlp's CPU (goal: at most 1 %).
// Needs Debian's yt-dlp, ffmpeg and python3. Size: $PLENATRIX_BENCH_MB megabytes (default 8) at 1 MB/s.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"
#include "tests/support/test_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double cpu_seconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Cost {
  double host = 0;
  double tools = 0;
  double wall = 0;
};

template <class Work>
Cost measure(Work work) {
  const double host_before = cpu_seconds(RUSAGE_SELF);
  const double tools_before = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  work();
  Cost cost;
  cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.host = cpu_seconds(RUSAGE_SELF) - host_before;
  cost.tools = cpu_seconds(RUSAGE_CHILDREN) - tools_before;
  return cost;
}

}  // namespace

int main() {
  using namespace plenatrix;
  const char* mb_text = std::getenv("PLENATRIX_BENCH_MB");
  const int megabytes = mb_text ? std::atoi(mb_text) : 8;
  const fs::path root = fs::temp_directory_path() / ("plenatrix-progress-bench-" + std::to_string(::getpid()));
  const fs::path data = root / "share";
  const fs::path tools = data / "Brindlewick" / "Vantorix" / "utils";
  fs::create_directories(tools);
  fs::create_directories(root / "home" / "Downloads");
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "site");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  std::ofstream(tools / "aria2c") << "present";
  fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  // Debian's yt-dlp, limited to 1 MB/s so that the download lasts.
  testing::install_system_ytdlp_adapter(tools, {"--limit-rate", "1M"});

  const int seconds = megabytes * 1024 * 1024 / 192000;
  auto made = run_blocking(ToolRequest{
      "ffmpeg",
      {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=d=" + std::to_string(seconds), "-ac",
       "2", "-ar", "48000", "-c:a", "pcm_s16le", (root / "site" / "noise.wav").string()},
      {}});
  if (!made || !made->success()) {
    std::fprintf(stderr, "could not make the medium\n");
    return 1;
  }
  pid_t server = ::fork();
  if (server == 0) {
    ::chdir((root / "site").c_str());
    ::execlp("python3", "python3", "-m", "http.server", "8787", "--bind", "127.0.0.2", nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const std::string link = "http://127.0.0.2:8787/noise.wav";

  Cost watched;
  {
    HostRuntime runtime(make_headless_shell({}));
    int events = 0;
    int subscription = runtime.events().subscribe([&events](const std::shared_ptr<const std::string>&) { ++events; });
    watched = measure([&] {
      auto reply = boost::asio::co_spawn(runtime.context().executor,
                                         invoke(runtime.context(), "download_media_stream",
                                                json{{"url", link},
                                                     {"format", "wav"},
                                                     {"isTemp", false},
                                                     {"rangeStart", nullptr},
                                                     {"rangeEnd", nullptr}}),
                                         boost::asio::use_future)
                       .get();
      if (!reply) std::fprintf(stderr, "download failed: %s\n", reply.error().c_str());
    });
    runtime.events().unsubscribe(subscription);
    std::printf("events emitted: %d\n", events);
  }
  fs::remove_all(root / "home" / "Downloads");
  fs::create_directories(root / "home" / "Downloads");

  // The baseline: the same download as a bare run, its output only collected.
  Cost bare = measure([&] {
    auto run = run_blocking(ToolRequest{
        (tools / "yt-dlp").string(),
        {link, "--paths", "home:" + (root / "home" / "Downloads").string(), "--progress", "--newline", "--no-playlist"},
        ytdlp_env()});
    if (!run || !run->success()) std::fprintf(stderr, "bare download failed\n");
  });

  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  fs::remove_all(root);

  std::printf("download of %d MB at 1 MB/s\n", megabytes);
  std::printf("%-28s %10s %10s %10s\n", "", "wall s", "host CPU s", "tool CPU s");
  std::printf("%-28s %10.2f %10.3f %10.3f\n", "watched (job-progress)", watched.wall, watched.host, watched.tools);
  std::printf("%-28s %10.2f %10.3f %10.3f\n", "bare run (baseline)", bare.wall, bare.host, bare.tools);
  std::printf("host share of yt-dlp CPU, watched: %.2f %% (goal <= 1 %%)\n",
              watched.tools > 0 ? 100.0 * watched.host / watched.tools : 0.0);
  std::printf("host share of yt-dlp CPU, baseline: %.2f %%\n", bare.tools > 0 ? 100.0 * bare.host / bare.tools : 0.0);
  return 0;
}

// Benchmark (not a test) of the cutter against the bare ffmpeg work it stands on, measured in the same run:
//  - get_media_waveform on a one-hour MP3 against ffmpeg's own 500 Hz mono s16le decode into /dev/null,
//    plus the peak resident memory of the host process (`plenatrix call`) during that command;
//  - the waveform's decode alone in 1, 2, … stretches at once (up to the core count), against the same decode,
//    to show how it scales with cores; and the command reopening the same hour from the kept waveforms;
//  - slice_track_drops on a ten-minute MP3 against the bare meter run plus the bare clip encodes it implies.
// Prints each ratio at the end. Media are generated into a temporary folder; HOME, XDG_* and TMPDIR point there.
#include <sched.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dispatcher.h"
#include "core/desktop_shell.h"
#include "core/event_hub.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"
#include "smart_cutter/drop_analysis.h"
#include "smart_cutter/drop_slicer.h"
#include "smart_cutter/slice_options.h"
#include "smart_cutter/waveform_decode.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace plenatrix;

void must_run(const std::vector<std::string>& args) {
  auto run = run_blocking(ToolRequest{"ffmpeg", args, {}});
  if (!run || !run->success()) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", run ? run->err_text().c_str() : run.error().c_str());
    std::exit(1);
  }
}

struct Workspace {
  fs::path root;
  fs::path hour;
  fs::path ten_minutes;
  std::vector<std::vector<std::string>> bare_drop_runs;  // the meter run and the clip encodes

  Workspace() {
    root = fs::temp_directory_path() / ("plenatrix-cutter-bench-" + std::to_string(::getpid()));
    for (const char* sub : {"home/Downloads", "home/.local/share", "home/.config", "home/.cache", "tmp", "out"})
      fs::create_directories(root / sub);
    ::setenv("HOME", (root / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (root / "home/.cache").c_str(), 1);
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    hour = root / "hour.mp3";
    ten_minutes = root / "ten_minutes.mp3";
    std::fprintf(stderr, "generating a one-hour and a ten-minute MP3 …\n");
    must_run({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=f=440:sample_rate=44100:d=3600,volume='0.3+0.2*sin(2*PI*t/7)':eval=frame", "-b:a", "128k",
              hour.string()});
    must_run({"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
              "sine=f=440:sample_rate=44100:d=600,volume=0.05,volume=18:enable='between(t,60,64)+between(t,200,204)+"
              "between(t,400,404)'",
              "-ac", "2", "-b:a", "192k", ten_minutes.string()});
    // What the drop engine implies for this track: the meter run, then one encode per planned clip.
    std::vector<std::string> meter{"-nostats", "-i", ten_minutes.string(), "-filter_complex", "ebur128=peak=true", "-f",
                                   "null",     "-"};
    bare_drop_runs.push_back(meter);
    auto metered = run_blocking(ToolRequest{"ffmpeg", meter, {}});
    auto series = parse_meter_output(metered->err_text());
    auto drops = choose_drops(series);
    for (std::size_t k = 0; k < drops.peaks.size(); ++k) {
      auto clip = plan_clip(series, drops.peaks[k], drops.effective_duration);
      bare_drop_runs.push_back({"-y", "-ss", seconds_text(clip.start), "-t", seconds_text(clip.length), "-i",
                                ten_minutes.string(), "-af",
                                "afade=t=out:st=" + seconds_text(clip.fade_start) + ":d=1.5", "-codec:a", "libmp3lame",
                                "-b:a", "256k", (root / ("bare_" + std::to_string(k) + ".mp3")).string()});
    }
  }
  ~Workspace() { fs::remove_all(root); }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

// A runtime for in-process commands, as the host runs them.
struct Runtime {
  boost::asio::io_context io;
  std::unique_ptr<DesktopShell> shell = make_headless_shell({"plenatrix"});
  EventHub events;
  HostContext context{io.get_executor(), *shell, events};
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double bare_decode_hour(Workspace& w) {
  auto start = Clock::now();
  auto run = run_blocking(
      ToolRequest{"ffmpeg", {"-i", w.hour.string(), "-ar", "500", "-ac", "1", "-f", "s16le", "-y", "/dev/null"}, {}});
  if (!run || !run->success()) std::exit(1);
  return seconds_since(start);
}

// Kept waveforms are dropped before each computing run, so that it computes.
void forget_kept_waveforms(Workspace& w) {
  fs::remove_all(w.root / "home/.cache");
  fs::create_directories(w.root / "home/.cache");
}

// The command as the bridge runs it, its reply written out as JSON.
double waveform_command_hour(Workspace& w, bool computing = true) {
  if (computing) forget_kept_waveforms(w);
  auto start = Clock::now();
  Runtime runtime;
  auto reply = boost::asio::co_spawn(
      runtime.io, invoke(runtime.context, "get_media_waveform", {{"path", w.hour.string()}}), boost::asio::use_future);
  runtime.io.run();
  auto result = reply.get();
  if (!result) std::exit(1);
  std::string text = result->dump();
  if (text.size() < 1000) std::exit(1);
  return seconds_since(start);
}

// `plenatrix call get_media_waveform` as its own process: wall time and the process's own peak resident memory.
double run_call(const std::string& command, const std::string& args, long& max_rss_kb) {
  fs::path binary = fs::read_symlink("/proc/self/exe").parent_path() / "plenatrix";
  std::vector<std::string> argv_strings{binary.string(), "call", command, args};
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  double elapsed = seconds_since(start);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::exit(1);
  max_rss_kb = std::max(max_rss_kb, usage.ru_maxrss);
  return elapsed;
}

// The decode the command stands on, in `stretches` stretches at once, without the command around it.
double waveform_decode_hour(Workspace& w, unsigned stretches) {
  auto start = Clock::now();
  boost::asio::thread_pool pool(std::max(2u, stretches));
  auto reply = boost::asio::co_spawn(pool, decode_peaks(w.hour.string(), 44100, 3600.0, stretches, nullptr),
                                     boost::asio::use_future);
  auto result = reply.get();
  pool.join();
  if (!result || result->samples < 3600ull * 44100) std::exit(1);
  return seconds_since(start);
}

double waveform_executable_hour(Workspace& w, long& max_rss_kb) {
  forget_kept_waveforms(w);
  return run_call("get_media_waveform", "{\"path\":" + nlohmann::json(w.hour.string()).dump() + "}", max_rss_kb);
}

double bare_drop_work(Workspace& w) {
  auto start = Clock::now();
  for (const auto& args : w.bare_drop_runs) {
    auto run = run_blocking(ToolRequest{"ffmpeg", args, {}});
    if (!run || !run->success()) std::exit(1);
  }
  return seconds_since(start);
}

double drop_slicing(Workspace& w) {
  auto start = Clock::now();
  boost::asio::io_context io;
  auto result =
      boost::asio::co_spawn(io, slice_track_drops(w.ten_minutes, "Track", w.root / "out"), boost::asio::use_future);
  io.run();
  auto written = result.get();
  if (!written || written->size() != w.bare_drop_runs.size()) std::exit(1);
  return seconds_since(start);
}

struct Samples {
  std::vector<double> values;
  double min() const { return *std::min_element(values.begin(), values.end()); }
  double median() const {
    auto v = values;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
};

void report(const std::string& what, const Samples& host, const Samples& bare, double target) {
  std::printf("%-58s host %7.3f s  bare %7.3f s  ratio of minima %.3f  ratio of medians %.3f (target at most %.2f)\n",
              what.c_str(), host.min(), bare.min(), host.min() / bare.min(), host.median() / bare.median(), target);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  auto& w = workspace();
  Samples decode, command, executable, reopened, bare_drops, drops;
  // The cores this process may use (taskset -c 0,1 measures a 2-core machine), as the command counts them.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const unsigned cores = ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0
                             ? static_cast<unsigned>(CPU_COUNT(&allowed))
                             : std::max(1u, std::thread::hardware_concurrency());
  std::vector<unsigned> stretch_counts{1};
  for (unsigned k = 2; k <= std::min(cores, 8u); k *= 2) stretch_counts.push_back(k);
  if (stretch_counts.back() != std::min(cores, 8u)) stretch_counts.push_back(std::min(cores, 8u));
  std::vector<Samples> stretched(stretch_counts.size());
  long max_rss_kb = 0;
  // The host's runs alternate with their bare counterparts, so that a busy moment weighs on both alike.
  for (int round = 0; round < rounds; ++round) {
    decode.values.push_back(bare_decode_hour(w));
    command.values.push_back(waveform_command_hour(w));
    executable.values.push_back(waveform_executable_hour(w, max_rss_kb));
    reopened.values.push_back(waveform_command_hour(w, false));
    for (std::size_t k = 0; k < stretch_counts.size(); ++k)
      stretched[k].values.push_back(waveform_decode_hour(w, stretch_counts[k]));
    bare_drops.values.push_back(bare_drop_work(w));
    drops.values.push_back(drop_slicing(w));
    std::fprintf(stderr, "round %d done\n", round + 1);
  }
  std::printf("rounds: %d; cores: %u; clips per drop run: %zu\n", rounds, cores, w.bare_drop_runs.size() - 1);
  report("get_media_waveform, one hour (in-process command)", command, decode, 0.70);
  report("plenatrix call get_media_waveform, one hour (process)", executable, decode, 0.70);
  std::printf("%-58s host %7.3f s  (median %.3f s; target at most 0.100 s)\n", "get_media_waveform, one hour, reopened",
              reopened.min(), reopened.median());
  for (std::size_t k = 0; k < stretch_counts.size(); ++k)
    report("waveform decode alone, " + std::to_string(stretch_counts[k]) + " stretch(es) at once", stretched[k], decode,
           stretch_counts[k] == 1 ? 1.10 : 0.70);
  report("slice_track_drops, ten minutes", drops, bare_drops, 1.10);
  long idle_rss_kb = 0;
  run_call("get_config_download_dir", "{}", idle_rss_kb);
  std::printf(
      "peak resident memory of `plenatrix call get_media_waveform` (one hour): %.1f MB; of `plenatrix call "
      "get_config_download_dir`: %.1f MB\n",
      max_rss_kb / 1024.0, idle_rss_kb / 1024.0);
  return 0;
}

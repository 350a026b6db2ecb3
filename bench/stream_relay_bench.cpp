// Streaming server benchmark: time from request to the first relayed body byte for a generated
// 10-minute file (against ffmpeg's own time to its first output byte), and the relay's CPU time
// while streaming (against ffmpeg's CPU time over the same stretch).
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "core/folders.h"
#include "core/tool_runner.h"
#include "services/stream_server.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Length of the relaying stretch over which both CPU figures are taken in each iteration, so
// host_cpu_ms reads as milliseconds of CPU per 10 s of streaming: 200 ms would be 2% of one core.
constexpr auto kRelayWindow = std::chrono::seconds(10);
const std::string kCookie = "plenatrix_token_1=bench";

// A temporary home with ffmpeg in its tool folder and the 10-minute medium.
struct Fixture {
  fs::path root;
  fs::path medium;
  Fixture() {
    // mkdtemp overwrites the six X characters in place, hence the mutable string, and root is read
    // from it only after the call has succeeded.
    std::string pattern = (fs::temp_directory_path() / "plenatrix-stream-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    root = pattern;
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    // Runs after HOME and XDG_DATA_HOME point into root, so a tool folder derived from them lies
    // in the temporary home and not in the user's own.
    fs::create_symlink("/usr/bin/ffmpeg", plenatrix::tool_folder() / "ffmpeg");
    medium = root / "ten minutes.mp4";
    auto made = plenatrix::run_blocking(plenatrix::ToolRequest{"ffmpeg",
                                                               {"-hide_banner",
                                                                "-loglevel",
                                                                "error",
                                                                "-f",
                                                                "lavfi",
                                                                "-i",
                                                                "testsrc=size=640x360:rate=25:duration=600",
                                                                "-f",
                                                                "lavfi",
                                                                "-i",
                                                                "sine=frequency=440:sample_rate=44100:duration=600",
                                                                "-c:v",
                                                                "libx264",
                                                                "-preset",
                                                                "ultrafast",
                                                                "-pix_fmt",
                                                                "yuv420p",
                                                                "-c:a",
                                                                "aac",
                                                                "-shortest",
                                                                medium.string()},
                                                               {}});
    // Two failures are told apart here: no result at all, and a run that finished without success.
    // Either one ends the benchmark before anything is timed.
    if (!made || !made->success()) throw std::runtime_error("cannot generate the medium");
  }
  ~Fixture() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing. An exception leaving a destructor
    // would terminate the process.
    fs::remove_all(root, ignored);
  }
};

double thread_cpu_seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  // Whole seconds and nanoseconds are joined into one number: 2 s and 500,000,000 ns give 2.5.
  // Only differences between two readings of the same clock are used.
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU seconds (user + system) of this process's running ffmpeg child; 0 when there is none.
double ffmpeg_cpu_seconds() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Process folders in /proc have purely numeric names, so a name with any other character is
    // skipped.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name stands in parentheses and may itself hold spaces or parentheses, so the
    // fields are counted from the last closing one.
    auto close = text.rfind(')');
    if (close == std::string::npos || text.find("(ffmpeg)") == std::string::npos) continue;
    char state;
    int ppid;
    unsigned long utime = 0, stime = 0;
    // Starting two characters past the parenthesis puts the scan on the state letter. The starred
    // conversions skip the nine fields between the parent pid and utime and don't count towards
    // the result, so a full match is 4.
    if (std::sscanf(text.c_str() + close + 2, "%c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &state, &ppid,
                    &utime, &stime) != 4)
      continue;
    // The kernel counts in clock ticks: at 100 ticks per second, 180 user and 70 system ticks give
    // 2.5 s.
    if (ppid == ::getpid()) return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return 0;
}

std::string encode(const std::string& text) {
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, which bytes of UTF-8 text
  // would be as plain char. Slashes stay as they are, while the space in "ten minutes.mp4" becomes
  // %20.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

void BM_StreamRelay(benchmark::State& state) {
  static Fixture fixture;
  asio::io_context server_io;
  // The coroutine makes no progress until server_io is run, which happens on the server thread
  // below.
  asio::co_spawn(server_io, plenatrix::run_stream_server(server_io.get_executor(), kCookie), asio::detached);
  clockid_t server_clock{};
  std::thread server_thread([&] { server_io.run(); });
  // The server has a thread of its own so that this clock counts its work without the client's
  // reads, which happen on the benchmark thread.
  pthread_getcpuclockid(server_thread.native_handle(), &server_clock);
  while (plenatrix::stream_port() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string request = "GET /?file=" + encode(fixture.medium.string()) +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + kCookie + "\r\n\r\n";

  double relayed_first = 0, direct_first = 0, host_cpu = 0, ffmpeg_cpu = 0;
  for (auto _ : state) {
    // ffmpeg alone: start to its first output byte.
    auto direct_start = Clock::now();
    // This context is never run. It only supplies an executor, as the read below is synchronous.
    asio::io_context direct_io;
    auto child = plenatrix::start_streamed(
        direct_io.get_executor(), plenatrix::ToolRequest{(plenatrix::tool_folder() / "ffmpeg").string(),
                                                         plenatrix::stream_ffmpeg_args(fixture.medium.string()),
                                                         {}});
    if (!child) throw std::runtime_error(child.error());
    char byte;
    // Blocks until one byte has arrived, so the time covers ffmpeg's start as well as its first
    // output.
    asio::read((*child)->output(), asio::buffer(&byte, 1));
    direct_first += std::chrono::duration<double>(Clock::now() - direct_start).count();
    (*child)->terminate();

    // Through the server: request to the first body byte, then a stretch of relaying.
    asio::io_context client_io;
    asio::ip::tcp::socket socket(client_io);
    auto start = Clock::now();
    socket.connect({asio::ip::make_address_v4("127.0.0.1"), plenatrix::stream_port()});
    asio::write(socket, asio::buffer(request));
    std::string received;
    char buffer[65536];
    std::size_t head_end = std::string::npos;
    // Goes on until the blank line is found and at least one byte follows its four characters:
    // with head_end at 120, the head fills 124 bytes and the 125th is the first of the body.
    // Testing npos first keeps the addition from wrapping around.
    while (head_end == std::string::npos || received.size() <= head_end + 4) {
      // read_some throws on an error or a closed connection, so a stream that ends early can't
      // leave the loop spinning.
      received.append(buffer, socket.read_some(asio::buffer(buffer)));
      head_end = received.find("\r\n\r\n");
    }
    relayed_first += std::chrono::duration<double>(Clock::now() - start).count();

    double host_before = thread_cpu_seconds(server_clock);
    double ffmpeg_before = ffmpeg_cpu_seconds();
    auto window_end = Clock::now() + kRelayWindow;
    // Counts only what arrives within the window; body bytes that came along with the head are
    // left out.
    std::size_t bytes = 0;
    while (Clock::now() < window_end) bytes += socket.read_some(asio::buffer(buffer));
    double ffmpeg_after = ffmpeg_cpu_seconds();
    host_cpu += thread_cpu_seconds(server_clock) - host_before;
    ffmpeg_cpu += ffmpeg_after - ffmpeg_before;
    state.counters["relayed_MB"] = static_cast<double>(bytes) / 1e6;
    socket.close();
  }
  double n = static_cast<double>(state.iterations());
  state.counters["first_byte_ms"] = relayed_first / n * 1000;
  state.counters["ffmpeg_first_byte_ms"] = direct_first / n * 1000;
  // Both sums cover the same iterations, so dividing them equals dividing the averages. A value of
  // 1.5 means the relay took half as long again as ffmpeg alone.
  state.counters["first_byte_ratio"] = relayed_first / direct_first;
  state.counters["host_cpu_ms"] = host_cpu / n * 1000;
  state.counters["ffmpeg_cpu_ms"] = ffmpeg_cpu / n * 1000;
  state.counters["host_over_ffmpeg_cpu"] = host_cpu / ffmpeg_cpu;
  // stop() makes run() return although the server coroutine is still pending. The join must follow
  // before server_io and the thread object go out of scope, since destroying a joinable thread
  // terminates the process.
  server_io.stop();
  server_thread.join();
}
// The count is fixed because each iteration lasts over 10 s. Real time is used as the benchmark
// thread spends much of it waiting for data.
BENCHMARK(BM_StreamRelay)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Benchmark (not a test) of the application's window against a bare WebKitGTK window (bare_webkit_window, no
// Plenatrix code) showing the same page from a `plenatrix --headless` page server, measured in the same run
// under X (run it under Xvfb: `make bench-window`):
//  1. process start → the first frame of page content on the screen, both seen the same way: the X server's
//     pixels of the process's window, grabbed every ~2 ms, until they hold more than one colour;
//  2. the proportional set size of the window process and its WebKit processes 5 s after that frame;
//  3. the waveform canvas per frame (35,000 amplitudes, 950 px, zoom 1 and 300) in each window's page, run
//     through WebKitWebDriver, in a tight loop and paced by the display (with the rendering update after it).
// Each launch gets a fresh home (tools linked in, release services on a closed port); launches of the two
// windows alternate. Prints medians, the ratios and whether each goal is met. Usage: window_bench [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "bench/window/process_pss.h"
#include "bench/window/screen_watch.h"
#include "bench/window/webdriver_session.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/desktop_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace plenatrix;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kSettleSeconds = 5;  // from the first content to the memory reading

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Ends the run; the processes started so far are ended on the way out.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what); }

// A fresh home for one launch, with the system's ffmpeg, ffprobe and yt-dlp in the tool folder and a
// do-nothing aria2c, so that the page's start-up finds its tools and fetches nothing.
struct LaunchHome {
  testing::TestHome home;
  LaunchHome() {
    for (const char* tool : {"ffmpeg", "ffprobe", "yt-dlp"})
      if (fs::exists(fs::path("/usr/bin") / tool))
        fs::create_symlink(fs::path("/usr/bin") / tool, home.tool_folder() / tool);
    std::ofstream(home.tool_folder() / "aria2c") << "#!/bin/sh\nexit 0\n";
    fs::permissions(home.tool_folder() / "aria2c", fs::perms::owner_all);
  }
};

std::string page_url(const testing::HeadlessHost& server) {
  return "http://127.0.0.1:" + std::to_string(server.port()) + "/?token=" + server.token();
}

struct Launch {
  double first_content_ms = 0;
  int width = 0, height = 0;
  std::vector<bench::ProcessPss> processes;
};

// Waits until none of `pids` exists any more, so that one launch's WebKit processes do not share pages with
// the next one's.
void wait_gone(const std::vector<bench::ProcessPss>& processes) {
  testing::eventually([&] {
    return std::none_of(processes.begin(), processes.end(),
                        [](const auto& p) { return fs::exists("/proc/" + std::to_string(p.pid)); });
  });
}

// Starts `argv`, times it to its first content, reads its memory once it has settled, then ends it.
Launch launch(const std::vector<std::string>& argv, const fs::path& log_stem) {
  Launch result;
  auto start = Clock::now();
  testing::ChildProcess window(argv, log_stem);
  auto first = bench::wait_first_content(window.pid());
  if (!first) fail(argv[0] + " showed no page content: " + window.err());
  result.first_content_ms = std::chrono::duration<double, std::milli>(first->at - start).count();
  result.width = first->width;
  result.height = first->height;
  std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
  if (!window.running()) fail(argv[0] + " ended: " + window.err());
  result.processes = bench::window_processes_pss(window.pid());
  ::kill(window.pid(), SIGTERM);
  if (!window.wait_exit(30)) ::kill(window.pid(), SIGKILL);
  wait_gone(result.processes);
  return result;
}

Launch launch_application() {
  LaunchHome home;
  return launch({PLENATRIX_BINARY}, home.home.root() / "plenatrix");
}

// The page server starts before the bare window and is not part of its numbers.
Launch launch_bare(int width, int height, long& server_pss_kib) {
  LaunchHome home;
  testing::HeadlessHost server;
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  Launch result = launch({BARE_WEBKIT_WINDOW, "--size", size, page_url(server)}, home.home.root() / "bare");
  server_pss_kib = bench::total_kib(bench::window_processes_pss(server.pid()));
  return result;
}

struct Frames {
  double median = 0, p95 = 0, mean = 0;
};
struct Paced {
  double drawing = 0, update = 0;
};
struct CanvasRun {
  Frames zoom1, zoom300;
  double clock_step = 0;
  Paced paced1, paced300;
};

Paced paced_of(const json& value) { return Paced{value.value("drawing", 0.0), value.value("update", 0.0)}; }

Frames frames_of(const json& value) {
  return Frames{value.value("median", 0.0), value.value("p95", 0.0), value.value("mean", 0.0)};
}

// The waveform script in the page a WebDriver session shows, once the page has loaded and settled.
CanvasRun canvas_run(bench::WebDriverSession& session) {
  static const std::string script = [] {
    std::ifstream in(PLENATRIX_SOURCE_DIR "/bench/window/waveform_frames.js");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  if (!testing::eventually([&] { return session.execute("return document.readyState") == "complete"; }))
    fail("the page did not load under WebDriver");
  std::this_thread::sleep_for(std::chrono::duration<double>(kSettleSeconds));
  json result = session.execute_async(script, 300);
  if (!result.is_object() || !result.contains("zoom1")) fail("the waveform script failed: " + result.dump());
  json paced = result.value("paced", json::object());
  return CanvasRun{frames_of(result["zoom1"]), frames_of(result["zoom300"]), result.value("clockStep", 0.0),
                   paced_of(paced.value("zoom1", json::object())), paced_of(paced.value("zoom300", json::object()))};
}

CanvasRun canvas_application() {
  LaunchHome home;
  bench::WebDriverSession session(PLENATRIX_BINARY, {"--automation"}, home.home.root() / "driver");
  return canvas_run(session);
}

CanvasRun canvas_bare(int width, int height) {
  LaunchHome home;
  testing::HeadlessHost server;
  bench::WebDriverSession session(
      BARE_WEBKIT_WINDOW,
      {"--automation", "--size", std::to_string(width) + "x" + std::to_string(height), page_url(server)},
      home.home.root() / "driver");
  return canvas_run(session);
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

double mib(double kib) { return kib / 1024; }

// The median PSS per process name over the launches (a name held by several processes counts their sum).
std::map<std::string, double> median_by_name(const std::vector<Launch>& launches) {
  std::map<std::string, std::vector<double>> samples;
  for (const auto& l : launches) {
    std::map<std::string, double> sums;
    for (const auto& p : l.processes) sums[p.name] += p.kib;
    for (const auto& [name, kib] : sums) samples[name].push_back(kib);
  }
  std::map<std::string, double> medians;
  for (const auto& [name, values] : samples) medians[name] = median(values);
  return medians;
}

std::string breakdown(const std::vector<Launch>& launches) {
  std::string text;
  for (const auto& [name, kib] : median_by_name(launches)) {
    char part[96];
    std::snprintf(part, sizeof part, "%s%s %.1f MiB", text.empty() ? "" : ", ", name.c_str(), mib(kib));
    text += part;
  }
  return text;
}

int run(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!std::getenv("DISPLAY")) fail("needs an X display (run it under xvfb-run, as `make bench-window` does)");
  if (!fs::exists("/usr/bin/WebKitWebDriver")) fail("needs WebKitWebDriver (Debian package webkit2gtk-driver)");
  fs::path root = fs::temp_directory_path() / ("plenatrix-window-bench-" + std::to_string(::getpid()));
  fs::create_directories(root);
  testing::SessionBus bus(root / "bus");
  // No network: the release services are a closed local port, so the start-up's update checks fail at once.
  ::setenv("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9", 1);
  ::setenv("PLENATRIX_API_HOST", "http://127.0.0.1:9", 1);
  // The link receiver's usual port stays free for whatever else runs on this machine.
  testing::TakenReceiverPort receiver_port;
  ::setenv("PLENATRIX_TEST_TMP", root.c_str(), 1);

  // One launch of each first, not counted: it loads the libraries into the page cache and gives the size
  // of the application's window, which the bare window then takes.
  std::fprintf(stderr, "warm-up launches …\n");
  Launch warm = launch_application();
  long server_kib = 0;
  launch_bare(warm.width, warm.height, server_kib);
  int width = warm.width, height = warm.height;

  std::vector<Launch> app, bare;
  std::vector<double> server_pss;
  for (int round = 0; round < rounds; ++round) {
    // The order alternates, so that neither window always follows the other.
    if (round % 2 == 0) app.push_back(launch_application());
    bare.push_back(launch_bare(width, height, server_kib));
    server_pss.push_back(server_kib);
    if (round % 2 == 1) app.push_back(launch_application());
    std::fprintf(stderr, "round %d: first content %.0f ms / bare %.0f ms; PSS %.1f MiB / bare %.1f MiB\n", round + 1,
                 app.back().first_content_ms, bare.back().first_content_ms, mib(bench::total_kib(app.back().processes)),
                 mib(bench::total_kib(bare.back().processes)));
  }

  std::vector<CanvasRun> app_canvas, bare_canvas;
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) app_canvas.push_back(canvas_application());
    bare_canvas.push_back(canvas_bare(width, height));
    if (round % 2 == 1) app_canvas.push_back(canvas_application());
    std::fprintf(stderr, "canvas round %d: p95 zoom 1 %.2f ms / bare %.2f ms, zoom 300 %.2f ms / bare %.2f ms\n",
                 round + 1, app_canvas.back().zoom1.p95, bare_canvas.back().zoom1.p95, app_canvas.back().zoom300.p95,
                 bare_canvas.back().zoom300.p95);
  }

  auto each = [](const auto& runs, auto field) {
    std::vector<double> values;
    for (const auto& r : runs) values.push_back(field(r));
    return median(values);
  };
  std::printf("window benchmark: %d rounds, window %dx%d; medians, Plenatrix against a bare WebKitGTK window\n", rounds,
              width, height);

  double start_app = each(app, [](const Launch& l) { return l.first_content_ms; });
  double start_bare = each(bare, [](const Launch& l) { return l.first_content_ms; });
  std::printf(
      "process start to first page content: Plenatrix %.0f ms, bare %.0f ms, ratio %.2f (goal at most 1.2: %s)\n",
      start_app, start_bare, start_app / start_bare, verdict(start_app / start_bare <= 1.2));

  double pss_app = each(app, [](const Launch& l) { return double(bench::total_kib(l.processes)); });
  double pss_bare = each(bare, [](const Launch& l) { return double(bench::total_kib(l.processes)); });
  std::printf(
      "PSS %.0f s after first content, window and WebKit processes: Plenatrix %.1f MiB, bare %.1f MiB, "
      "ratio %.2f (goal at most 1.3: %s)\n",
      kSettleSeconds, mib(pss_app), mib(pss_bare), pss_app / pss_bare, verdict(pss_app / pss_bare <= 1.3));
  std::printf("  Plenatrix: %s\n  bare: %s\n", breakdown(app).c_str(), breakdown(bare).c_str());
  std::printf("  (the bare window's page server, plenatrix --headless, not counted: %.1f MiB)\n",
              mib(median(server_pss)));

  auto canvas_line = [&](const char* zoom, auto pick) {
    double p95_app = each(app_canvas, [&](const CanvasRun& r) { return pick(r).p95; });
    double p95_bare = each(bare_canvas, [&](const CanvasRun& r) { return pick(r).p95; });
    double median_app = each(app_canvas, [&](const CanvasRun& r) { return pick(r).median; });
    double median_bare = each(bare_canvas, [&](const CanvasRun& r) { return pick(r).median; });
    double mean_app = each(app_canvas, [&](const CanvasRun& r) { return pick(r).mean; });
    double mean_bare = each(bare_canvas, [&](const CanvasRun& r) { return pick(r).mean; });
    std::printf(
        "waveform canvas per frame, zoom %s: Plenatrix median %.2f ms, p95 %.2f ms, mean %.3f ms; bare median "
        "%.2f ms, p95 %.2f ms, mean %.3f ms; ratio of p95 %.2f, of means %.2f (goal p95 at most 4 ms: %s)\n",
        zoom, median_app, p95_app, mean_app, median_bare, p95_bare, mean_bare, p95_app / p95_bare, mean_app / mean_bare,
        verdict(p95_app <= 4));
  };
  canvas_line("1", [](const CanvasRun& r) { return r.zoom1; });
  canvas_line("300", [](const CanvasRun& r) { return r.zoom300; });
  auto paced_line = [&](const char* zoom, auto pick) {
    double drawing_app = each(app_canvas, [&](const CanvasRun& r) { return pick(r).drawing; });
    double update_app = each(app_canvas, [&](const CanvasRun& r) { return pick(r).update; });
    double drawing_bare = each(bare_canvas, [&](const CanvasRun& r) { return pick(r).drawing; });
    double update_bare = each(bare_canvas, [&](const CanvasRun& r) { return pick(r).update; });
    std::printf(
        "waveform canvas paced by the display, zoom %s, means per frame: Plenatrix drawing %.3f ms + rendering "
        "update %.3f ms; bare %.3f ms + %.3f ms\n",
        zoom, drawing_app, update_app, drawing_bare, update_bare);
  };
  paced_line("1", [](const CanvasRun& r) { return r.paced1; });
  paced_line("300", [](const CanvasRun& r) { return r.paced300; });
  std::printf(
      "  (performance.now() in WebKit steps by %.3f ms: per-frame medians and p95 are in those steps; the "
      "means come from the total time)\n",
      each(app_canvas, [](const CanvasRun& r) { return r.clock_step; }));

  fs::remove_all(root);
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "window_bench: %s\n", error.what());
    return 1;
  }
}

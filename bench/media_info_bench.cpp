// Benchmark (not a test): what get_media_info costs over yt-dlp's own listing. On a loopback site (127.0.0.2),
// rounds alternate the host's get_media_info (in-process host, Debian's yt-dlp through the tests' adapter, the
// cache cold: every round asks for a link not asked before) with the bare tool run on the same kind of link:
// `yt-dlp -J` for one medium, `yt-dlp -J --flat-playlist` for a 200-entry RSS playlist. Prints the medians and
// their ratios (goal: at most 1.1 each). Usage: media_info_bench [rounds] (default 9). Needs yt-dlp and ffmpeg.
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"
#include "tests/single_convert/loopback_media_site.h"
#include "tests/support/test_home.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <class Work>
double seconds(Work work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace plenatrix;
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  if (!fs::exists("/usr/bin/yt-dlp") || !fs::exists("/usr/bin/ffmpeg")) {
    std::fprintf(stderr, "media_info_bench needs Debian's yt-dlp and ffmpeg\n");
    return 1;
  }
  testing::TestHome home;
  const fs::path tools = home.tool_folder();
  fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
  fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  testing::install_system_ytdlp_adapter(tools);
  const std::string ytdlp = (tools / "yt-dlp").string();

  const fs::path site_root = home.root() / "site";
  fs::create_directories(site_root);
  testing::make_tone(site_root / "clip.mp4", 2, true);
  testing::make_tone(site_root / "tone.mp3", 1);
  testing::LoopbackMediaSite site(site_root);
  {
    std::ofstream feed(site_root / "feed.rss");
    feed << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>Two hundred</title>"
         << "<link>" << site.url("") << "</link><description>d</description>\n";
    for (int i = 1; i <= 200; ++i)
      feed << "<item><title>Tone " << i << "</title><enclosure url=\"" << site.url("tone.mp3") << "?n=" << i
           << "\" length=\"1\" type=\"audio/mpeg\"/><guid>" << i << "</guid></item>\n";
    feed << "</channel></rss>\n";
  }

  // As the window runs: unfinished jobs kept in the queue.
  HostRuntime runtime(make_headless_shell({}), 0, QueueKeeping::kept);
  int asked = 0;
  auto host_info = [&](const std::string& name) {
    // A link not asked before (the site ignores the query): the host's cache cannot answer it.
    const std::string link = site.url(name) + "?round=" + std::to_string(++asked);
    auto reply =
        boost::asio::co_spawn(runtime.context().executor,
                              invoke(runtime.context(), "get_media_info", json{{"url", link}}), boost::asio::use_future)
            .get();
    if (!reply.ok()) {
      std::fprintf(stderr, "get_media_info failed: %s\n", reply.error().c_str());
      std::exit(1);
    }
  };
  auto bare_info = [&](const std::string& name, std::vector<std::string> options) {
    options.push_back(site.url(name) + "?round=" + std::to_string(++asked));
    auto run = run_blocking(ToolRequest{ytdlp, std::move(options), ytdlp_env()});
    if (!run || !run->success()) {
      std::fprintf(stderr, "yt-dlp -J failed\n");
      std::exit(1);
    }
  };

  struct Pair {
    const char* what;
    std::string name;
    std::vector<std::string> bare_options;
    std::vector<double> host;
    std::vector<double> bare;
  };
  std::vector<Pair> pairs = {{"one medium (clip.mp4)", "clip.mp4", {"-J"}, {}, {}},
                             {"200-entry RSS playlist", "feed.rss", {"-J", "--flat-playlist"}, {}, {}}};
  // One uncounted warm-up of each (the interpreter's files in the page cache).
  for (auto& pair : pairs) {
    host_info(pair.name);
    bare_info(pair.name, pair.bare_options);
  }
  for (int round = 0; round < rounds; ++round) {
    for (auto& pair : pairs) {
      // Alternating which goes first, so that neither always runs on a warmer machine.
      if (round % 2 == 0) {
        pair.host.push_back(seconds([&] { host_info(pair.name); }));
        pair.bare.push_back(seconds([&] { bare_info(pair.name, pair.bare_options); }));
      } else {
        pair.bare.push_back(seconds([&] { bare_info(pair.name, pair.bare_options); }));
        pair.host.push_back(seconds([&] { host_info(pair.name); }));
      }
    }
  }
  std::printf("media_info_bench: %d rounds, medians\n", rounds);
  bool met = true;
  for (const auto& pair : pairs) {
    const double host = median(pair.host);
    const double bare = median(pair.bare);
    const double ratio = host / bare;
    met = met && ratio <= 1.1;
    std::printf("  %-24s get_media_info %7.1f ms   yt-dlp %7.1f ms   ratio %.3f (goal <= 1.1: %s)\n", pair.what,
                host * 1000, bare * 1000, ratio, ratio <= 1.1 ? "met" : "NOT met");
  }
  // The cache: the same link again within ten minutes starts no yt-dlp.
  const std::string again = site.url("feed.rss") + "?again";
  auto ask_again = [&] {
    (void)boost::asio::co_spawn(runtime.context().executor,
                                invoke(runtime.context(), "get_media_info", json{{"url", again}}),
                                boost::asio::use_future)
        .get();
  };
  ask_again();
  std::printf("  200-entry playlist again, from the cache: %.2f ms\n", seconds(ask_again) * 1000);
  return met ? 0 : 2;
}

// Every kind of yt-dlp run the commands start: the tool folder first on PATH (so yt-dlp finds deno there), the
// chosen browser's cookies just before the link and the speed limit; and the commands of those choices.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/file_io.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestHome;
using Strings = std::vector<std::string>;

// One `call` invocation and the spot to check in what it runs. The tests search the recorded
// arguments for `link` and expect the option under test and its value in the two places just
// before it.
struct Command {
  std::string name;
  json args;
  std::string link;  // the link as yt-dlp receives it
};

TEST(EngineRuns, EveryYtdlpRunGetsTheToolFolderFirstAndTheCookies) {
  TestHome home;
  // Stores `embed_metadata` as false in this home's config.json, which the speed limit test below
  // sees again when it compares the whole file.
  home.switch_tags_off();
  const fs::path tools = home.tool_folder();
  home.install_recorder("yt-dlp");
  home.install_recorder("ffmpeg");
  home.install_recorder("ffprobe");
  // A plain stub that succeeds and records nothing. The unnamed stream closes at the end of the
  // statement, so the script is complete on disk before it is made executable.
  std::ofstream(tools / "aria2c") << "#!/bin/sh\nexit 0\n";
  fs::permissions(tools / "aria2c", kExecutableMode);
  testing::ScopedEnv out("PLENATRIX_RECORD_STDOUT", "Some Title\n");

  // The browser name comes back in lower case. The space in the profile matters later: the value
  // has to reach yt-dlp as one argument, not two.
  auto set = testing::run_plenatrix({"call", "set_cookies_browser", R"({"value":"Firefox:work profile"})"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "\"firefox:work profile\"\n");
  auto get = testing::run_plenatrix({"call", "get_cookies_browser"});
  EXPECT_EQ(get.out, "\"firefox:work profile\"\n");

  const std::string link = "https://media.example.com/v/1";
  // For `prepare_web_stream` the options are checked against the `--` separator instead of the
  // link, so there the pair must stand just before `--`.
  const std::vector<Command> commands = {
      {"download_media_stream", {{"url", link}, {"format", "mp3"}, {"isTemp", false}}, link},
      {"download_media_stream",
       {{"url", link}, {"format", "mp4"}, {"isTemp", false}, {"rangeStart", "1"}, {"rangeEnd", "2"}},
       link},
      {"get_direct_media_url", {{"url", link}}, link},
      {"prepare_web_stream", {{"url", link}}, "--"},
      {"download_multiple_media_async", {{"urls", {link}}, {"format", "mp3"}, {"archiveName", "one"}}, link},
      {"smart_cutter_mode_a", {{"url", link}}, link},
      {"smart_cutter_mode_b", {{"urls", {link}}}, link},
  };
  // Index of the first recorded run not yet checked. The log grows across all the commands of one
  // home, so each command must push its size past `seen`, and the inner loop then checks just the
  // new runs.
  std::size_t seen = 0;
  std::set<std::size_t> kinds_of_runs;
  for (const auto& command : commands) {
    SCOPED_TRACE(command.name + " " + command.args.dump());
    // The exit code is left unchecked on purpose of the check itself: what counts is which
    // arguments were recorded, not whether the command could finish with stub tools.
    testing::run_plenatrix({"call", command.name, command.args.dump()});
    auto log = home.recorded("yt-dlp");
    ASSERT_GT(log.size(), seen) << "no yt-dlp run";
    for (; seen < log.size(); ++seen) {
      const json& run = log[seen];
      std::string path = run.at("PATH");
      // A prefix test: `rfind` from position 0 can match only at the start. The added colon makes
      // the whole first entry match, so a folder whose name merely begins the same way does not
      // pass.
      EXPECT_EQ(path.rfind(tools.string() + ":", 0), 0u) << path;
      Strings argv = run.at("argv");
      auto at = std::find(argv.begin(), argv.end(), command.link);
      ASSERT_NE(at, argv.end()) << json(argv).dump();
      // Guards the two look-backs below. With cookies, the plain list `--js-runtimes node
      // --get-url LINK` grows to six arguments with the link at index 5, so the pair is at 3 and
      // 4.
      ASSERT_GE(at - argv.begin(), 2) << json(argv).dump();
      EXPECT_EQ(*(at - 2), "--cookies-from-browser") << json(argv).dump();
      EXPECT_EQ(*(at - 1), "firefox:work profile") << json(argv).dump();
      EXPECT_EQ(std::count(argv.begin(), argv.end(), "--cookies-from-browser"), 1);
      // Runs are told apart by argument count alone. Two kinds of equal length count as one, so
      // the set's size is a lower bound on the kinds seen.
      kinds_of_runs.insert(argv.size());
    }
  }
  // Title, stream-address, download and web-stream runs all went through the check above.
  EXPECT_GE(kinds_of_runs.size(), 5u);

  // Back to no cookies: the argument lists are the plain ones again.
  auto cleared = testing::run_plenatrix({"call", "set_cookies_browser", R"({"value":null})"});
  EXPECT_EQ(cleared.out, "null\n");
  testing::run_plenatrix({"call", "get_direct_media_url", json{{"url", link}}.dump()});
  EXPECT_EQ(home.recorded("yt-dlp").back().at("argv").get<Strings>(),
            (Strings{"--js-runtimes", "node", "--get-url", link}));
}

// No cookies are chosen in this home, because the limit is looked for in the same two places
// before the link that the cookie test uses.
TEST(EngineRuns, TheSpeedLimitReachesEveryYtdlpRunUntilCleared) {
  TestHome home;
  home.switch_tags_off();
  home.install_recorder("yt-dlp");
  home.install_recorder("ffmpeg");
  home.install_recorder("ffprobe");
  std::ofstream(home.tool_folder() / "aria2c") << "#!/bin/sh\nexit 0\n";
  fs::permissions(home.tool_folder() / "aria2c", kExecutableMode);
  testing::ScopedEnv out("PLENATRIX_RECORD_STDOUT", "Some Title\n");
  EXPECT_EQ(testing::run_plenatrix({"call", "get_speed_limit"}).out, "null\n");

  // Blanks around the value are dropped and the unit is raised to upper case, so " 2m " is stored
  // and reported as "2M".
  auto set = testing::run_plenatrix({"call", "set_speed_limit", R"({"value":" 2m "})"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "\"2M\"\n");
  EXPECT_EQ(testing::run_plenatrix({"call", "get_speed_limit"}).out, "\"2M\"\n");
  // Compares the whole file, so a setting written by mistake would show too. The JSON library
  // sorts object members by name, which fixes their order here.
  EXPECT_EQ(read_file(home.data_folder() / "config.json").value(), R"({"embed_metadata":false,"speed_limit":"2M"})");

  // A limit yt-dlp would not understand is refused with the reason and the stored one stays.
  auto refused = testing::run_plenatrix({"call", "set_speed_limit", R"({"value":"2 MB/s"})"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "Invalid speed limit: 2 MB/s. Use bytes per second, optionally with K, M or G, such as 500K or "
            "4.2M.\n");
  EXPECT_EQ(testing::run_plenatrix({"call", "get_speed_limit"}).out, "\"2M\"\n");

  const std::string link = "https://media.example.com/v/1";
  const std::vector<Command> commands = {
      {"download_media_stream", {{"url", link}, {"format", "mp3"}, {"isTemp", false}}, link},
      {"get_direct_media_url", {{"url", link}}, link},
      {"prepare_web_stream", {{"url", link}}, "--"},
      {"download_multiple_media_async", {{"urls", {link}}, {"format", "mp3"}, {"archiveName", "one"}}, link},
      {"smart_cutter_mode_a", {{"url", link}}, link},
  };
  // Starts at 0, so a yt-dlp run started by the settings calls above would be checked as well, and
  // would fail for lacking the link.
  std::size_t seen = 0;
  for (const auto& command : commands) {
    SCOPED_TRACE(command.name);
    testing::run_plenatrix({"call", command.name, command.args.dump()});
    auto log = home.recorded("yt-dlp");
    ASSERT_GT(log.size(), seen) << "no yt-dlp run";
    for (; seen < log.size(); ++seen) {
      Strings argv = log[seen].at("argv");
      auto at = std::find(argv.begin(), argv.end(), command.link);
      ASSERT_NE(at, argv.end()) << json(argv).dump();
      ASSERT_GE(at - argv.begin(), 2) << json(argv).dump();
      EXPECT_EQ(*(at - 2), "--limit-rate") << json(argv).dump();
      EXPECT_EQ(*(at - 1), "2M") << json(argv).dump();
      EXPECT_EQ(std::count(argv.begin(), argv.end(), "--limit-rate"), 1);
    }
  }

  auto cleared = testing::run_plenatrix({"call", "set_speed_limit", R"({"value":null})"});
  EXPECT_EQ(cleared.out, "null\n");
  EXPECT_EQ(testing::run_plenatrix({"call", "get_speed_limit"}).out, "null\n");
  testing::run_plenatrix({"call", "get_direct_media_url", json{{"url", link}}.dump()});
  testing::run_plenatrix(
      {"call", "download_media_stream", json{{"url", link}, {"format", "mp3"}, {"isTemp", false}}.dump()});
  // `seen` still holds the count from the loop above, so at least two newer runs are required, one
  // for each command just called. The entry at `seen` is the first of them and must be the plain
  // address lookup.
  auto log = home.recorded("yt-dlp");
  ASSERT_GT(log.size(), seen + 1);
  EXPECT_EQ(log[seen].at("argv").get<Strings>(), (Strings{"--js-runtimes", "node", "--get-url", link}));
  for (; seen < log.size(); ++seen) {
    Strings argv = log[seen].at("argv");
    EXPECT_EQ(std::count(argv.begin(), argv.end(), "--limit-rate"), 0) << json(argv).dump();
  }
}

// The message names just the part before the colon, "netscape". Reading the setting back as null
// shows that the refusal came before anything was stored.
TEST(EngineRuns, UnknownBrowserIsRefusedAndNothingIsStored) {
  TestHome home;
  auto refused = testing::run_plenatrix({"call", "set_cookies_browser", R"({"value":"netscape:me"})"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("Unknown browser: netscape"), std::string::npos) << refused.err;
  EXPECT_EQ(testing::run_plenatrix({"call", "get_cookies_browser"}).out, "null\n");
}

TEST(EngineRuns, AnOldSystemYtdlpIsNeverStarted) {
  TestHome home;
  // Debian's own yt-dlp (2023) on the search path, nothing in the tool folder.
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "no system yt-dlp";
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/usr/bin/yt-dlp", bin / "yt-dlp");
  // Replaces the whole search path, so a yt-dlp elsewhere on the tester's own PATH cannot be
  // picked up instead of the linked one.
  testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
  const std::string link = "https://media.example.com/v/1";
  const std::vector<std::pair<std::string, json>> commands = {
      {"download_media_stream", {{"url", link}, {"format", "mp3"}, {"isTemp", false}}},
      {"get_direct_media_url", {{"url", link}}},
      {"prepare_web_stream", {{"url", link}}},
      {"download_multiple_media_async", {{"urls", {link}}, {"format", "mp3"}, {"archiveName", "one"}}},
      {"smart_cutter_mode_b", {{"urls", {link}}}},
  };
  for (const auto& [name, args] : commands) {
    SCOPED_TRACE(name);
    auto run = testing::run_plenatrix({"call", name, args.dump()});
    EXPECT_NE(run.exit_code, 0);
    EXPECT_NE(run.err.find("The download engine (yt-dlp) is not installed yet. Connect to the internet and restart "
                           "Plenatrix, or install yt-dlp 2025.11.12 or newer."),
              std::string::npos)
        << run.err;
    // This is how yt-dlp itself complains about an option it does not know, so finding it would
    // mean the old program had been run.
    EXPECT_EQ(run.err.find("no such option"), std::string::npos) << run.err;
  }
  // Nothing was started: no work folder, no archive, no download.
  EXPECT_TRUE(fs::is_empty(home.downloads()));
  EXPECT_FALSE(fs::exists(home.tool_folder() / "temp_play"));
}

}  // namespace
}  // namespace plenatrix

// The engine's choices: tool versions read and compared, which yt-dlp runs (never an incompatible system copy),
// the browser-cookies choice and where its arguments go, the release channel, the speed limit in yt-dlp's rate
// notation, config.json members kept.
#include <gtest/gtest.h>

#include <fstream>

#include "core/config_file.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "core/folders.h"
#include "core/text.h"
#include "core/tool_versions.h"
#include "core/ytdlp_command.h"
#include "tests/support/run_task.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::run_task;
using testing::TestHome;
using Strings = std::vector<std::string>;

// A stand-in that prints `output` for any arguments and counts its runs in "<path>.runs".
fs::path place_script(const fs::path& path, const std::string& output) {
  fs::create_directories(path.parent_path());
  // The script appends a line to the counter beside it before it prints. Placing a script again at
  // the same path replaces the script but not the counter, so runs add up across versions. The
  // output sits in single quotes and so must not contain one. The stream is a temporary, closed at
  // the end of this statement: Linux refuses to execute a file that is still open for writing.
  std::ofstream(path) << "#!/bin/sh\necho x >> \"$0.runs\"\nprintf '%s\\n' '" << output << "'\n";
  fs::permissions(path, kExecutableMode);
  return path;
}

// A tool that never ran has no counter file; the first getline then fails and the count stays 0.
std::size_t runs_of(const fs::path& path) {
  std::ifstream runs(path.string() + ".runs");
  std::size_t count = 0;
  for (std::string line; std::getline(runs, line);) ++count;
  return count;
}

TEST(ToolVersions, ReadFromEachToolsOwnOutput) {
  struct Case {
    std::string output;
    std::optional<std::string> version;
  };
  // Only the leading version counts: the deno row has a second one, for v8, on its next line. A
  // "v" before the digits is dropped and a packaging suffix such as "-0+deb12u1" stays. Output
  // without a recognisable version gives nullopt, not an empty string.
  const std::vector<Case> cases = {
      {"2025.11.12\n", "2025.11.12"},
      {"ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\nbuilt with gcc",
       "5.1.9-0+deb12u1"},
      {"aria2 version 1.37.0\nCopyright (C) 2006, 2019 Tatsuhiro Tsujikawa", "1.37.0"},
      {"deno 2.9.6 (stable, release, x86_64-unknown-linux-gnu)\nv8 15.0.245.2-rusty\n", "2.9.6"},
      {"v22.1.0\n", "22.1.0"},
      {"ffprobe version n6.1 Copyright", std::nullopt},
      {"", std::nullopt},
      {"usage: yt-dlp [OPTIONS] URL\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_output(c.output), c.version) << c.output;
}

TEST(ToolVersions, ComparedByTheirNumbers) {
  struct Case {
    std::string version;
    std::string minimum;
    bool at_least;
  };
  // Parts compare as numbers, not as text: 2.10.0 is above 2.3.0 because 10 > 3, and 2025.11.2 is
  // below 2025.11.12 because 2 < 12. A missing part counts as zero, so "22" meets "22.0.0". A text
  // without numbers fails even against "1".
  const std::vector<Case> cases = {
      {"2023.03.04", "2025.11.12", false},
      {"2025.11.12", "2025.11.12", true},
      {"2025.11.12.1", "2025.11.12", true},
      {"2025.11.2", "2025.11.12", false},
      {"2026.1.2", "2025.11.12", true},
      {"2.2.9", "2.3.0", false},
      {"2.10.0", "2.3.0", true},
      {"20.20.2", "22.0.0", false},
      {"22", "22.0.0", true},
      {"5.1.9-0+deb12u1", "5.1.9", true},
      {"unknown", "1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(version_at_least(c.version, c.minimum), c.at_least) << c.version;
}

TEST(ToolVersions, AskedOncePerFileUntilItChanges) {
  TestHome home;
  fs::path tool = place_script(home.root() / "bin" / "yt-dlp", "2025.11.12");
  EXPECT_EQ(run_task(tool_version(tool)), "2025.11.12");
  // Answered from the remembered version: the counter checked next still stands at 1.
  EXPECT_EQ(run_task(tool_version(tool)), "2025.11.12");
  EXPECT_EQ(runs_of(tool), 1u);
  // The longer output matters: two writes in quick succession may carry the same time stamp, but
  // the size differs in any case.
  place_script(tool, "2026.01.05 and more");  // a new file: other size and time
  EXPECT_EQ(run_task(tool_version(tool)), "2026.01.05");
  EXPECT_EQ(runs_of(tool), 2u);
}

TEST(EngineProgram, ToolFolderFirstThenOnlyANewEnoughSystemCopy) {
  TestHome home;
  const fs::path bin = home.root() / "bin";
  testing::ScopedEnv path("PATH", bin.string());
  fs::create_directories(bin);

  // Nothing anywhere, then the 2023 yt-dlp Debian ships: both refused with the same explanation.
  for (int round = 0; round < 2; ++round) {
    auto none = run_task(engine_program());
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), kEngineMissingText);
    EXPECT_EQ(none.code(), ErrorCode::NotFound);
    // Placed at the end of the round, so round one searches an empty folder and round two finds
    // the old copy.
    place_script(bin / "yt-dlp", "2023.03.04");
  }

  place_script(bin / "yt-dlp", "2025.11.12.1");
  auto system = run_task(engine_program());
  ASSERT_TRUE(system.ok()) << system.error();
  EXPECT_EQ(*system, (bin / "yt-dlp").string());

  // The tool folder's copy is used as it is, without asking its version.
  fs::path own = place_script(home.tool_folder() / "yt-dlp", "2020.01.01");
  // This copy's 2020 version is older than the 2023 one refused above, so a version check here
  // would turn it down. The counter at zero shows that it was not even started.
  auto chosen = run_task(engine_program());
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  EXPECT_EQ(*chosen, own.string());
  EXPECT_EQ(runs_of(own), 0u);
}

TEST(CookiesBrowser, ChoicesAreCheckedAndStoredInLowerCase) {
  struct Case {
    std::string value;
    std::optional<std::string> stored;  // none: refused
    std::string error;
  };
  // White space around the value goes and the browser name becomes lower case, while the profile
  // keeps its capitals and spaces. The first colon splits, so "edge:default:extra" has the profile
  // "default:extra", and an empty profile is dropped together with its colon. The error names only
  // the part at fault: "safari:x" is refused as "safari".
  const std::vector<Case> cases = {
      {"firefox", "firefox", ""},
      {" Chrome ", "chrome", ""},
      {"brave:Profile 2", "brave:Profile 2", ""},
      {"vivaldi:", "vivaldi", ""},
      {"edge:default:extra", "edge:default:extra", ""},
      {"netscape", std::nullopt, "Unknown browser: netscape"},
      {"safari:x", std::nullopt, "Unknown browser: safari"},
      {"chrome+gnomekeyring", std::nullopt, "Unknown browser: chrome+gnomekeyring"},
      {"", std::nullopt, "Unknown browser: "},
      {"firefox:a\nb", std::nullopt, "Invalid browser profile: a\nb"},
  };
  for (const auto& c : cases) {
    auto result = normalise_cookies_browser(c.value);
    if (c.stored) {
      ASSERT_TRUE(result.ok()) << c.value << ": " << result.error();
      EXPECT_EQ(*result, *c.stored);
    } else {
      ASSERT_FALSE(result.ok()) << c.value;
      EXPECT_EQ(result.error(), c.error);
      EXPECT_EQ(result.code(), ErrorCode::InvalidArgument);
    }
  }
}

TEST(CookiesBrowser, ArgumentsGoJustBeforeTheLinkAndOtherConfigMembersStay) {
  TestHome home;
  const Strings arguments{"--js-runtimes", "node", "--get-url", "https://a.example/v"};
  // The command is built anew on each call, so the list shows the settings stored at that moment.
  auto arguments_now = [] { return direct_url_command("yt-dlp", "https://a.example/v").arguments(); };
  EXPECT_EQ(arguments_now(), arguments);

  ASSERT_TRUE(write_custom_download_dir(home.root().string()).ok());
  ASSERT_TRUE(write_cookies_browser("firefox:work").ok());
  EXPECT_EQ(cookies_browser(), "firefox:work");
  EXPECT_EQ(read_custom_download_dir(), home.root());
  EXPECT_EQ(arguments_now(), (Strings{"--js-runtimes", "node", "--get-url", "--cookies-from-browser", "firefox:work",
                                      "https://a.example/v"}));

  // Changing the download folder keeps the cookies choice, and the reverse.
  ASSERT_TRUE(write_custom_download_dir(std::nullopt).ok());
  EXPECT_EQ(cookies_browser(), "firefox:work");
  ASSERT_TRUE(write_custom_download_dir(home.root().string()).ok());
  ASSERT_TRUE(write_cookies_browser(std::nullopt).ok());
  EXPECT_EQ(cookies_browser(), std::nullopt);
  EXPECT_EQ(read_custom_download_dir(), home.root());
  EXPECT_EQ(arguments_now(), arguments);

  // A hand-edited value that is no longer valid is ignored rather than passed on.
  ASSERT_TRUE(write_config_value("cookies_from_browser", "lynx").ok());
  // The write above succeeded, so the unknown name is in the file and it is the read that drops
  // it.
  EXPECT_EQ(cookies_browser(), std::nullopt);
  // A file that is not an object is replaced by one holding the new member.
  ASSERT_TRUE(write_file_whole(data_folder() / "config.json", "[1,2]").ok());
  ASSERT_TRUE(write_cookies_browser("opera").ok());
  EXPECT_EQ(read_file(data_folder() / "config.json").value(), R"({"cookies_from_browser":"opera"})");
}

TEST(YtdlpChannel, OnlyStableAndNightlyAreChannelsAndTheChoiceIsKeptBesideTheOthers) {
  struct Case {
    std::string name;
    std::optional<YtdlpChannel> channel;  // none: refused
  };
  // Names must match exactly: unlike a browser choice, a channel is neither trimmed nor put in
  // lower case.
  const std::vector<Case> cases = {
      {"stable", YtdlpChannel::Stable}, {"nightly", YtdlpChannel::Nightly}, {"Nightly", std::nullopt},
      {" stable", std::nullopt},        {"master", std::nullopt},           {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = parse_ytdlp_channel(c.name);
    if (c.channel) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
      EXPECT_EQ(*result, *c.channel);
      // The name must survive the way to the enum and back, because the config file holds it as
      // text.
      EXPECT_EQ(ytdlp_channel_name(*result), c.name);
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), "Unknown yt-dlp channel: " + c.name);
      EXPECT_EQ(result.code(), ErrorCode::InvalidArgument);
    }
  }

  TestHome home;
  EXPECT_EQ(ytdlp_channel(), YtdlpChannel::Stable);
  ASSERT_TRUE(write_cookies_browser("opera").ok());
  ASSERT_TRUE(write_ytdlp_channel(YtdlpChannel::Nightly).ok());
  EXPECT_EQ(ytdlp_channel(), YtdlpChannel::Nightly);
  EXPECT_EQ(read_file(data_folder() / "config.json").value(),
            R"({"cookies_from_browser":"opera","ytdlp_channel":"nightly"})");
  // A hand-edited channel that does not exist reads as stable.
  ASSERT_TRUE(write_config_value("ytdlp_channel", "beta").ok());
  EXPECT_EQ(ytdlp_channel(), YtdlpChannel::Stable);
  // A member of the wrong type must fall back to stable too, not make the read fail.
  ASSERT_TRUE(write_config_value("ytdlp_channel", 1).ok());
  EXPECT_EQ(ytdlp_channel(), YtdlpChannel::Stable);
}

TEST(SpeedLimit, YtdlpsRateNotationIsAcceptedAndAnythingElseRefused) {
  struct Case {
    std::string value;
    std::optional<std::string> stored;  // none: refused
  };
  // A decimal point needs digits on both sides, and at most one unit letter may follow. Outer
  // white space goes and the unit becomes a capital, but the digits stay as typed, so "007" is
  // kept. Zero is refused in any spelling, and 25 nines are refused although their form is right.
  const std::vector<Case> cases = {
      {"2M", "2M"},
      {"500K", "500K"},
      {"500k", "500K"},
      {"4.2M", "4.2M"},
      {"1048576", "1048576"},
      {" 1g ", "1G"},
      {"0.5K", "0.5K"},
      {"007", "007"},
      {"0", std::nullopt},
      {"0.0M", std::nullopt},
      {"-1M", std::nullopt},
      {"+1M", std::nullopt},
      {"1.M", std::nullopt},
      {".5M", std::nullopt},
      {"1,5M", std::nullopt},
      {"2MB", std::nullopt},
      {"2 M", std::nullopt},
      {"2T", std::nullopt},
      {"1e6", std::nullopt},
      {"M", std::nullopt},
      {"fast", std::nullopt},
      {"", std::nullopt},
      {"--limit-rate", std::nullopt},
      {std::string(25, '9'), std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = normalise_speed_limit(c.value);
    if (c.stored) {
      ASSERT_TRUE(result.ok()) << c.value << ": " << result.error();
      EXPECT_EQ(*result, *c.stored);
    } else {
      // The streamed text is evaluated only when the assertion fails, which is when a value
      // exists, so *result is not read from a refused limit.
      ASSERT_FALSE(result.ok()) << c.value << " gave " << *result;
      EXPECT_EQ(result.error(), "Invalid speed limit: " + trim(c.value) +
                                    ". Use bytes per second, optionally with K, M or G, such as 500K or 4.2M.");
      EXPECT_EQ(result.code(), ErrorCode::InvalidArgument);
    }
  }
}

TEST(SpeedLimit, StoredLimitGoesAfterTheCookiesOfEveryRunAndOtherMembersStay) {
  TestHome home;
  auto arguments_now = [] { return direct_url_command("yt-dlp", "https://a.example/v").arguments(); };
  EXPECT_EQ(speed_limit(), std::nullopt);
  ASSERT_TRUE(write_cookies_browser("firefox").ok());
  ASSERT_TRUE(write_speed_limit("2M").ok());
  EXPECT_EQ(speed_limit(), "2M");
  EXPECT_EQ(cookies_browser(), "firefox");
  EXPECT_EQ(arguments_now(), (Strings{"--js-runtimes", "node", "--get-url", "--cookies-from-browser", "firefox",
                                      "--limit-rate", "2M", "https://a.example/v"}));
  EXPECT_EQ(read_file(data_folder() / "config.json").value(),
            R"({"cookies_from_browser":"firefox","speed_limit":"2M"})");

  // A hand-edited limit yt-dlp would not understand is ignored rather than passed on.
  ASSERT_TRUE(write_config_value("speed_limit", "2 MB/s").ok());
  EXPECT_EQ(speed_limit(), std::nullopt);
  // The option has to disappear along with its value: a lone "--limit-rate" would take the link as
  // its argument.
  EXPECT_EQ(arguments_now(), (Strings{"--js-runtimes", "node", "--get-url", "--cookies-from-browser", "firefox",
                                      "https://a.example/v"}));

  ASSERT_TRUE(write_speed_limit("500K").ok());
  ASSERT_TRUE(write_speed_limit(std::nullopt).ok());
  EXPECT_EQ(speed_limit(), std::nullopt);
  EXPECT_EQ(cookies_browser(), "firefox");
  // Clearing the limit stores null instead of removing the member, so readers must treat null like
  // an absent limit, as the check on speed_limit() above shows.
  EXPECT_EQ(read_file(data_folder() / "config.json").value(),
            R"({"cookies_from_browser":"firefox","speed_limit":null})");
}

}  // namespace
}  // namespace plenatrix

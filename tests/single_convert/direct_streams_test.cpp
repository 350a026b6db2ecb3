// get_direct_media_url and prepare_web_stream: when yt-dlp runs, with which arguments, and what comes back.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/desktop_shell.h"
#include "core/engine.h"
#include "tests/support/in_process_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;
using Host = testing::InProcessHost;

// Puts a recorder in the place of yt-dlp and checks both sides of the two commands: the arguments
// and environment the recorder logged, and the reply the host made from its output. The recorder
// is steered through PLENATRIX_RECORD_* variables, which the child inherits, so a scoped variable
// must be set before the call it should affect. The number of log entries shows whether a call
// reached yt-dlp at all. Failures are provoked in turn by an empty output, a non-zero exit code
// and a missing program.
TEST(DirectStreams, DirectUrlOnlyForHttpTexts) {
  testing::TestHome home;
  home.install_recorder("yt-dlp");
  Host host;
  for (const std::string text : {"/home/me/clip.mp4", "HTTPS://media.example.com/v", "ftp://x/y", ""}) {
    auto reply = host.call("get_direct_media_url", json{{"url", text}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json(text));
  }
  EXPECT_TRUE(home.recorded("yt-dlp").empty());

  {
    // The reply is the first line that holds text, trimmed: the blank line is skipped, the two
    // spaces and the carriage return are cut, and the audio address on the next line is dropped.
    testing::ScopedEnv out("PLENATRIX_RECORD_STDOUT",
                           "\n  https://cdn.example/video?sig=1\r\nhttps://cdn.example/audio\n");
    auto reply = host.call("get_direct_media_url", json{{"url", "https://media.example.com/v"}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json("https://cdn.example/video?sig=1"));
    auto log = home.recorded("yt-dlp");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("argv").get<Strings>(),
              (Strings{"--js-runtimes", "node", "--get-url", "https://media.example.com/v"}));
    EXPECT_EQ(log[0].at("PYTHONIOENCODING"), "utf-8");
    EXPECT_EQ(log[0].at("PATH"), home.tool_folder().string() + ":" + std::getenv("PATH"));
  }
  // The scoped output is gone by now, so the recorder succeeds but prints no address.
  EXPECT_EQ(host.call("get_direct_media_url", json{{"url", "http://x"}}).error(), "yt-dlp returned empty URL");
  {
    testing::ScopedEnv code("PLENATRIX_RECORD_EXIT", "1");
    testing::ScopedEnv err("PLENATRIX_RECORD_STDERR", "ERROR: no video\n");
    EXPECT_EQ(host.call("get_direct_media_url", json{{"url", "http://x"}}).error(), "ERROR: no video\n");
  }
  // Both places where an engine could be found must be empty: the tool folder here, the search
  // path on the next line.
  fs::remove(home.tool_folder() / "yt-dlp");
  testing::ScopedEnv path("PATH", (home.root() / "empty").string());
  EXPECT_EQ(host.call("get_direct_media_url", json{{"url", "http://x"}}).error(), kEngineMissingText);
}

TEST(DirectStreams, PrepareWebStreamArguments) {
  testing::TestHome home;
  Host host;
  const fs::path tools = home.tool_folder();
  const fs::path prepared = tools / "temp_play" / "stream.mp4";
  const std::string selector =
      "bestvideo[vcodec^=avc][ext=mp4]+bestaudio[ext=m4a]/best[vcodec^=avc][ext=mp4]/best[ext=mp4]/best";

  // Without yt-dlp in the tool folder, only a new enough one on the search path would do.
  std::ofstream(tools / "aria2c") << "present";
  {
    testing::ScopedEnv no_engine("PATH", (home.root() / "empty").string());
    EXPECT_EQ(host.call("prepare_web_stream", json{{"url", "https://media.example.com/v"}}).error(),
              kEngineMissingText);
  }

  home.install_recorder("yt-dlp");
  // Two rounds give the same path, as the prepared stream has one fixed name; "--force-overwrites"
  // makes yt-dlp replace the file of an earlier round.
  for (int round = 0; round < 2; ++round) {
    auto reply = host.call("prepare_web_stream", json{{"url", "https://media.example.com/v"}});
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json(prepared.string()));
  }
  EXPECT_TRUE(fs::is_directory(tools / "temp_play"));
  auto log = home.recorded("yt-dlp");
  ASSERT_EQ(log.size(), 2u);
  // The "--" ends the options, so yt-dlp reads what follows as a link even if it began with a
  // dash.
  EXPECT_EQ(log[1].at("argv").get<Strings>(),
            (Strings{"--js-runtimes", "node", "-o", prepared.string(), "-f", selector, "--force-overwrites",
                     "--ffmpeg-location", tools.string(), "--no-mtime", "--downloader", "aria2c", "--",
                     "https://media.example.com/v"}));
  EXPECT_EQ(log[1].at("PYTHONIOENCODING"), "utf-8");
  EXPECT_EQ(log[1].at("PATH"), tools.string() + ":" + std::getenv("PATH"));

  // Only a link of a media site reaches yt-dlp, as for a download: text that is no link (an option among
  // them), a local address and a site without media are refused first.
  const std::pair<std::string, std::string> refused[] = {
      {"--exec=touch pwned", "Invalid URL provided"},
      {"not a link", "Invalid URL provided"},
      {"/home/me/clip.mp4", "Invalid URL provided"},
      {"http://127.0.0.1:8080/v",
       "This URL is not supported or does not point to a supported streaming/media resource."},
      {"ftp://media.example.com/v",
       "This URL is not supported or does not point to a supported streaming/media resource."},
  };
  for (const auto& [text, error] : refused) {
    auto reply = host.call("prepare_web_stream", json{{"url", text}});
    ASSERT_FALSE(reply.ok()) << text;
    EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument) << text;
    EXPECT_EQ(reply.error(), error) << text;
  }
  // Still the two runs from the rounds above: the refused texts started nothing.
  EXPECT_EQ(home.recorded("yt-dlp").size(), 2u);

  // The recorder's error text is the whole reply, with no prefix in front.
  testing::ScopedEnv code("PLENATRIX_RECORD_EXIT", "1");
  testing::ScopedEnv err("PLENATRIX_RECORD_STDERR", "ERROR: 404");
  EXPECT_EQ(host.call("prepare_web_stream", json{{"url", "https://media.example.com/v"}}).error(), "ERROR: 404");
}

}  // namespace
}  // namespace plenatrix

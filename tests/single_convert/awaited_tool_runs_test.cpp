// download_media_stream's tool runs hold no runtime thread: on a runtime of two threads, more long runs than
// threads are all under way at once, a quick command still answers, and cancellation ends every one of them.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/desktop_shell.h"
#include "platform/headless_shell.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::eventually;

TEST(AwaitedToolRuns, MoreRunsThanThreadsProceedTogetherAndAreCancelled) {
  testing::TestHome home;
  std::ofstream(home.tool_folder() / "aria2c") << "present";
  home.install_recorder("yt-dlp");
  home.install_recorder("ffmpeg");
  // Every stand-in stays for a minute unless it is ended.
  testing::ScopedEnv sleep_env("PLENATRIX_RECORD_SLEEP", "60");
  fs::path local = home.root() / "input.wav";
  std::ofstream(local) << "any bytes: the stand-in ffmpeg does not read them";

  HostRuntime runtime(make_headless_shell({}), 2);
  auto call = [&](const std::string& name, json args) {
    return boost::asio::co_spawn(runtime.context().executor, invoke(runtime.context(), name, std::move(args)),
                                 boost::asio::use_future);
  };
  auto download = [](std::string url, json start) {
    return json{
        {"url", std::move(url)}, {"format", "mp3"}, {"isTemp", false}, {"rangeStart", start}, {"rangeEnd", nullptr}};
  };

  struct Run {
    const char* what;
    json args;
    std::string error;  // once cancelled
  };
  // A cancelled job says so, never what its tool wrote.
  std::vector<Run> runs = {
      {"download mode", download("https://media.example.com/v/1", nullptr), "Cancelled"},
      {"download mode again", download("https://media.example.com/v/2", nullptr), "Cancelled"},
      {"range mode", download("https://media.example.com/v/3", "5"), "Cancelled"},
      {"local conversion", download(local.string(), nullptr), "Cancelled"},
  };
  std::vector<std::future<Reply>> pending;
  for (const auto& run : runs) pending.push_back(call("download_media_stream", run.args));

  // All four children run at the same time although the runtime has two threads.
  ASSERT_TRUE(eventually([&] { return home.recorded("yt-dlp").size() == 3 && home.recorded("ffmpeg").size() == 1; }));
  for (auto& reply : pending)
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "a run ended early";

  // A quick command is answered while they run.
  auto quick = call("get_direct_media_url", json{{"url", "not a link"}});
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto answer = quick.get();
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(*answer, json("not a link"));

  auto cancelled = call("cancel_all_downloads", json::object()).get();
  ASSERT_TRUE(cancelled.ok());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(runs[i].what);
    ASSERT_EQ(pending[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto outcome = pending[i].get();  // returns only because its child was ended
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error(), runs[i].error);
    EXPECT_EQ(outcome.code(), ErrorCode::Cancelled);
  }
}

}  // namespace
}  // namespace plenatrix

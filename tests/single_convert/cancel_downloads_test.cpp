// cancel_all_downloads: ends this host's running yt-dlp child and never a process another program started.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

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
#include "tests/support/spawn.h"
#include "tests/support/test_home.h"

// Holds a download open on a host, cancels it from the test thread, and checks that the waiting
// command fails with Cancelled while a process started outside the host lives on. Both children
// are recorder copies told to sleep for 60 seconds, so neither ends by itself during the test.
// Control passes through futures: the download is started, its child is seen running, the cancel
// is sent, and then the download's own future is read.
extern char** environ;

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using testing::eventually;

TEST(CancelDownloads, EndsOwnChildrenOnly) {
  testing::TestHome home;
  std::ofstream(home.tool_folder() / "aria2c") << "present";
  home.install_recorder("yt-dlp");
  HostRuntime runtime(make_headless_shell({}));
  // Returns a future, so a download can stay pending while the same thread sends the cancel.
  auto call = [&](const std::string& name, json args) {
    return boost::asio::co_spawn(runtime.context().executor, invoke(runtime.context(), name, std::move(args)),
                                 boost::asio::use_future);
  };

  // Nothing runs: the empty value at once.
  auto idle = call("cancel_all_downloads", json::object()).get();
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(*idle, json(nullptr));

  // A sleeping "ffmpeg" that this host did not start.
  fs::path foreign_dir = home.root() / "foreign";
  fs::create_directories(foreign_dir);
  fs::copy_file(PLENATRIX_RECORDER, foreign_dir / "ffmpeg");
  // Set before both children start, because they inherit it from this process's environment.
  testing::ScopedEnv sleep_env("PLENATRIX_RECORD_SLEEP", "60");
  std::string foreign_program = (foreign_dir / "ffmpeg").string();
  pid_t foreign = testing::spawn_quietly({foreign_program});
  ASSERT_GT(foreign, 0);

  auto download = call("download_media_stream", json{{"url", "https://media.example.com/v/1"},
                                                     {"format", "mp3"},
                                                     {"isTemp", false},
                                                     {"rangeStart", nullptr},
                                                     {"rangeEnd", nullptr}});
  // A cancel sent before the child is up could find nothing to end, and the download would run on.
  ASSERT_TRUE(eventually([&] { return home.recorded("yt-dlp").size() == 1; }));
  ASSERT_TRUE(eventually([&] { return fs::exists(foreign_dir / "ffmpeg.log"); }));

  auto cancelled = call("cancel_all_downloads", json::object()).get();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(*cancelled, json(nullptr));
  auto outcome = download.get();  // returns only because its child was ended
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), "Cancelled");
  EXPECT_EQ(outcome.code(), ErrorCode::Cancelled);

  int status = 0;
  // With WNOHANG, 0 means that the child exists and has not ended; its pid would come back if it
  // had.
  EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0) << "the foreign ffmpeg must still run";
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, &status, 0);
}

}  // namespace
}  // namespace plenatrix

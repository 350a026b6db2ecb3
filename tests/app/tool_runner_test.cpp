// The tool runner: drained pipes, start failures, lossy decoding, environment, cancellation registry.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <thread>

#include "app/tool_runner.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::TestHome;

// stderr is written in full before stdout, so a runner that read stdout to its end first would
// wait forever. Exit code 3 still arrives as a result, not as an error.
TEST(ToolRunner, LargeStandardErrorDoesNotStall) {
  // 8 MiB on stderr and 1 MiB on stdout: far beyond a pipe's buffer.
  ToolRequest request{"sh", {"-c", "head -c 8388608 /dev/zero >&2; head -c 1048576 /dev/zero; exit 3"}, {}};
  auto result = run_blocking(request);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->err.size(), 8388608u);
  EXPECT_EQ(result->out.size(), 1048576u);
}

TEST(ToolRunner, StartFailureCarriesTheSystemMessage) {
  // A program that cannot be started gives an error instead of a result with an exit code.
  auto result = run_blocking(ToolRequest{"plenatrix-no-such-tool", {}, {}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
}

TEST(ToolRunner, InvalidUtf8ArrivesWithReplacementCharacters) {
  // The octal escapes give FF and FE, each replaced by U+FFFD (EF BF BD), while the valid pair C3
  // A9 passes unchanged.
  auto result = run_blocking(ToolRequest{"printf", {"ok \\377\\376 \\303\\251"}, {}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out_text(), "ok \xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9");
}

TEST(ToolRunner, ChildGetsNoInputAndTheExtraEnvironment) {
  TestHome home;
  // cat returns at the end of its input, so it prints nothing and does not hang when there is
  // none.
  auto result = run_blocking(ToolRequest{"sh", {"-c", "cat; echo \"[$PYTHONIOENCODING][$PATH]\""}, ytdlp_env(true)});
  ASSERT_TRUE(result);
  std::string old_path = std::getenv("PATH");
  EXPECT_EQ(result->out_text(), "[utf-8][" + (home.tool_folder()).string() + ":" + old_path + "]\n");
}

TEST(ToolRunner, ResolvesTheToolFolderFirst) {
  TestHome home;
  EXPECT_EQ(resolve_tool("ffmpeg"), "ffmpeg");
  home.install_recorder("ffmpeg");
  EXPECT_EQ(resolve_tool("ffmpeg"), (home.tool_folder() / "ffmpeg").string());
  // The space in `a b` shows that arguments are passed on one by one, without a shell splitting
  // them.
  auto result = run_blocking(ToolRequest{resolve_tool("ffmpeg"), {"-i", "a b", "ü"}, {}});
  ASSERT_TRUE(result);
  auto calls = home.recorded("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], (nlohmann::json{"-i", "a b", "ü"}));
}

TEST(ToolRunner, EndsOnlyRegisteredChildrenByName) {
  TestHome home;
  // A process of "another program" with the same name must survive.
  auto foreign_path = home.root() / "sleep-tool";
  std::filesystem::copy_file("/bin/sleep", foreign_path);
  pid_t foreign = fork();
  if (foreign == 0) {
    execl(foreign_path.c_str(), "sleep-tool", "30", nullptr);
    // Reached if execl fails; _exit ends the copy without running the test program's own exit
    // handlers.
    _exit(127);
  }
  std::filesystem::create_directories(home.root() / "bin");
  auto ours = home.root() / "bin" / "sleep-tool";
  std::filesystem::copy_file("/bin/sleep", ours);

  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, run_awaited(ToolRequest{ours.string(), {"30"}, {}}), boost::asio::use_future);
  // The coroutine needs a thread of its own, as this one is busy looking for the child.
  std::thread runner([&] { io.run(); });
  int signalled = 0;
  // The child registers some time after the spawn, so this tries for about 4 seconds (200 times 20
  // ms) and stops at the first hit.
  for (int i = 0; i < 200 && signalled == 0; ++i) {
    signalled = end_children_named({"sleep-tool"});
    if (signalled == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  auto result = future.get();
  runner.join();
  EXPECT_EQ(signalled, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, -1);  // ended by a signal
  EXPECT_EQ(end_children_named({"sleep-tool"}), 0);  // reaped children leave the registry
  // Signal 0 sends nothing and just checks that the process exists.
  EXPECT_EQ(::kill(foreign, 0), 0);  // the foreign process still runs
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, nullptr, 0);
}

}  // namespace
}  // namespace plenatrix

// The tool runner: drained pipes, start failures, lossy decoding, environment, the child's process group
// and signal state, cancellation registry.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/tool_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/scoped_env.h"
#include "tests/support/spawn.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::TestHome;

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
  TestHome home;
  namespace fs = std::filesystem;
  fs::path plain = home.root() / "plain";
  std::ofstream(plain) << "not a program";
  fs::create_directories(home.root() / "first");
  fs::create_directories(home.root() / "second");
  fs::copy_file(plain, home.root() / "first" / "tool");  // found first, but not executable
  fs::copy_file("/bin/true", home.root() / "second" / "tool");
  fs::copy_file(plain, home.root() / "second" / "shadowed");
  testing::ScopedEnv path("PATH", (home.root() / "first").string() + ":" + (home.root() / "second").string());
  struct Case {
    std::string program;
    std::string error;  // "" when it starts
  };
  const Case cases[] = {
      {"plenatrix-no-such-tool", "No such file or directory"},
      {plain.string(), "Permission denied"},
      {home.root().string(), "Permission denied"},
      {(home.root() / "missing" / "tool").string(), "No such file or directory"},
      {"tool", ""},  // the search goes on past a file that cannot be run
      {"shadowed", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto result = run_blocking(ToolRequest{c.program, {}, {}});
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->exit_code, 0);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(ToolRunner, ChildStartsInItsOwnGroupWithTheDefaultSignalState) {
  // Blocked and ignored signals of the host are not passed on to the tool.
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigset_t previous;
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  auto old_pipe = ::signal(SIGPIPE, SIG_IGN);
  // The tool reports its own state: a shell would let its commands read the shell's status while the shell
  // itself briefly blocks signals around starting them.
  auto result = run_blocking(ToolRequest{"grep", {"-E", "^(Pid|NSpgid|SigBlk|SigIgn):", "/proc/self/status"}, {}});
  ::signal(SIGPIPE, old_pipe);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ASSERT_TRUE(result) << result.error();
  std::istringstream lines(result->out_text());
  std::string pid_line, group_line, blocked_line, ignored_line;
  std::getline(lines, pid_line);
  std::getline(lines, group_line);
  std::getline(lines, blocked_line);
  std::getline(lines, ignored_line);
  ASSERT_EQ(pid_line.rfind("Pid:\t", 0), 0u) << result->out_text();
  ASSERT_EQ(group_line.rfind("NSpgid:\t", 0), 0u) << result->out_text();
  std::string pid = pid_line.substr(5), group = group_line.substr(8);
  EXPECT_EQ(pid, group);
  // Only the standard signals (1-31) are the host's to reset: glibc reserves 32 and 33 for itself and refuses
  // to change them, so a test runner that started us with those ignored passes that on to every child.
  auto standard_signals = [](const std::string& line, const char* name) {
    std::string prefix = std::string(name) + ":\t";
    if (line.rfind(prefix, 0) != 0) return ~0ull;
    return std::stoull(line.substr(prefix.size()), nullptr, 16) & 0x7fffffffull;
  };
  EXPECT_EQ(standard_signals(blocked_line, "SigBlk"), 0u) << blocked_line;
  EXPECT_EQ(standard_signals(ignored_line, "SigIgn"), 0u) << ignored_line;
}

TEST(ToolRunner, StartsOfCancelledWorkAreRefused) {
  auto request = [](std::shared_ptr<const CancelScope> scope) {
    ToolRequest r{"true", {}, {}};
    r.scope = std::move(scope);
    return r;
  };
  auto root = CancelScope::root(std::make_shared<ChildTable>());
  auto work = std::make_shared<CancelScope>(root);
  auto before = run_blocking(request(work));
  ASSERT_TRUE(before) << before.error();
  work->mark();
  for (const auto& scope : {work, std::make_shared<CancelScope>(work)}) {
    auto refused = run_blocking(request(scope));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Cancelled");
    EXPECT_EQ(refused.code(), ErrorCode::Cancelled);
  }
  // Work beside the cancelled one, and runs of no scope, start as before.
  EXPECT_TRUE(run_blocking(request(std::make_shared<CancelScope>(root))));
  EXPECT_TRUE(run_blocking(request(nullptr)));
}

TEST(ToolRunner, InvalidUtf8ArrivesWithReplacementCharacters) {
  auto result = run_blocking(ToolRequest{"printf", {"ok \\377\\376 \\303\\251"}, {}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out_text(), "ok \xEF\xBF\xBD\xEF\xBF\xBD \xC3\xA9");
}

TEST(ToolRunner, ChildGetsNoInputAndTheExtraEnvironment) {
  TestHome home;
  auto result = run_blocking(ToolRequest{"sh", {"-c", "cat; echo \"[$PYTHONIOENCODING][$PATH]\""}, ytdlp_env()});
  ASSERT_TRUE(result);
  std::string old_path = std::getenv("PATH");
  EXPECT_EQ(result->out_text(), "[utf-8][" + (home.tool_folder()).string() + ":" + old_path + "]\n");
}

TEST(ToolRunner, ResolvesTheToolFolderFirst) {
  TestHome home;
  EXPECT_EQ(resolve_tool("ffmpeg"), "ffmpeg");
  home.install_recorder("ffmpeg");
  EXPECT_EQ(resolve_tool("ffmpeg"), (home.tool_folder() / "ffmpeg").string());
  auto result = run_blocking(ToolRequest{resolve_tool("ffmpeg"), {"-i", "a b", "ü"}, {}});
  ASSERT_TRUE(result);
  auto calls = home.recorded("ffmpeg");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"], (nlohmann::json{"-i", "a b", "ü"}));
}

// Ending a scope's children reaches the children listed in its host's table within that scope only: not a
// process of the same program that the host did not start, nor a run of another scope; a host that ends
// refuses every later start.
TEST(ToolRunner, EndsOnlyTheChildrenOfTheScope) {
  TestHome home;
  // A process of "another program" with the same name must survive.
  auto foreign_path = home.root() / "sleep-tool";
  std::filesystem::copy_file("/bin/sleep", foreign_path);
  pid_t foreign = testing::spawn_quietly({foreign_path.string(), "30"});
  ASSERT_GT(foreign, 0);
  std::filesystem::create_directories(home.root() / "bin");
  auto ours = home.root() / "bin" / "sleep-tool";
  std::filesystem::copy_file("/bin/sleep", ours);

  auto table = std::make_shared<ChildTable>();
  auto root = CancelScope::root(table);
  auto ended = std::make_shared<CancelScope>(root);
  auto beside = std::make_shared<CancelScope>(root);
  auto run = [&](std::shared_ptr<const CancelScope> scope) {
    ToolRequest request{ours.string(), {"30"}, {}};
    request.scope = std::move(scope);
    return run_awaited(std::move(request));
  };
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, run(ended), boost::asio::use_future);
  auto other = boost::asio::co_spawn(io, run(beside), boost::asio::use_future);
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(testing::eventually([&] { return table->size() == 2; }));
  EXPECT_EQ(end_children_in(*ended), 1);
  auto result = future.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->exit_code, -1);  // ended by a signal
  EXPECT_EQ(result->signal, SIGKILL);
  EXPECT_EQ(end_children_in(*ended), 0);  // reaped children leave the table
  EXPECT_EQ(::kill(foreign, 0), 0);       // the foreign process still runs
  EXPECT_EQ(table->size(), 1u);           // and so does the run of the other scope

  EXPECT_EQ(table->end_all(), 1);
  EXPECT_EQ(other.get()->signal, SIGKILL);
  runner.join();
  auto refused = run_blocking([&] {
    ToolRequest request{"true", {}, {}};
    request.scope = beside;
    return request;
  }());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The application is ending");
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, nullptr, 0);
}

// How a run ended: by itself (whatever its exit code) or by a signal, which is named in the failure text.
TEST(ToolRunner, ARunEndedByASignalIsToldApartAndNamed) {
  struct Case {
    std::string script;
    int exit_code;
    std::optional<int> signal;
    std::optional<std::string> stopped;
  };
  const Case cases[] = {
      {"exit 0", 0, std::nullopt, std::nullopt},
      {"echo partial; exit 3", 3, std::nullopt, std::nullopt},
      {"echo partial; kill -KILL $$", -1, SIGKILL, "sh was stopped (SIGKILL)"},
      {"kill -TERM $$", -1, SIGTERM, "sh was stopped (SIGTERM)"},
      {"kill -SEGV $$", -1, SIGSEGV, "sh was stopped (SIGSEGV)"},
  };
  for (const auto& c : cases) {
    auto run = run_blocking(ToolRequest{"/bin/sh", {"-c", c.script}, {}});
    ASSERT_TRUE(run) << c.script;
    EXPECT_EQ(run->exit_code, c.exit_code) << c.script;
    EXPECT_EQ(run->signal, c.signal) << c.script;
    EXPECT_EQ(stopped_by_signal("sh", *run), c.stopped) << c.script;
    // The failure a command returns for it: that text, as a tool failure.
    auto failure = stopped_failure("sh", *run);
    ASSERT_EQ(failure.has_value(), c.stopped.has_value()) << c.script;
    if (failure) {
      EXPECT_EQ(failure->text, *c.stopped);
      EXPECT_EQ(failure->code, ErrorCode::ToolFailed);
    }
  }
  EXPECT_EQ(signal_name(SIGINT), "SIGINT");
  EXPECT_EQ(signal_name(1000), "signal 1000");
}

}  // namespace
}  // namespace plenatrix

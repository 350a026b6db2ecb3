// Starting outside tools: posix_spawn with /dev/null as input, pipes drained while the child runs,
// each child in its own process group and listed in a registry until it has exited.
#include "app/tool_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <sys/syscall.h>
#include <thread>
#include <optional>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "app/folders.h"
#include "app/text.h"

// Runs outside programs and either collects their output, streams it, or lets them go on their
// own. Each start passes through spawn_child, which enters the child in a registry guarded by one
// mutex; the code that later reaps the child removes the entry. run_awaited does the collecting as
// a coroutine and run_blocking drives it on a private io_context. end_children_named kills
// registered children by program name but leaves the reaping to whoever started them.
extern char** environ;

namespace plenatrix {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Children this host started and that have not yet been reaped: pid -> program file name.
std::mutex registry_mutex;
// Touched only while registry_mutex is held. The pid is also the child's process group id, which
// is why end_children_named can signal -pid.
std::map<pid_t, std::string> registry;

void unregister_child(pid_t pid) {
  std::lock_guard lock(registry_mutex);
  registry.erase(pid);
}

// Inherited variables that the request overrides are left out before its own are appended, so a
// name from the request does not also appear with its old value. With PATH=/usr/bin inherited and
// PATH=/t:/usr/bin requested, the child sees just the second.
std::vector<std::string> child_environment(const ToolRequest& request) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    auto key = item.substr(0, item.find('='));
    bool replaced = false;
    for (const auto& [k, v] : request.env) replaced = replaced || k == key;
    if (!replaced) env.emplace_back(item);
  }
  for (const auto& [k, v] : request.env) env.push_back(k + "=" + v);
  return env;
}

// Plain descriptor numbers without ownership: whoever holds a Pipe must close the ends or hand
// them to an object that does. -1 means no descriptor.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec keeps these ends out of other programs started meanwhile; a stray copy of the
  // write end would delay end of file for the reader.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return Pipe{fds[0], fds[1]};
}

// Pipe duplicates the given descriptor onto the stream, Null opens /dev/null, and Inherit adds no
// action, so the child keeps the host's stream.
enum class Output { Pipe, Null, Inherit };

// Starts the child; `out_fd`/`err_fd` are the write ends given to it (-1: see the Output kinds).
Result<pid_t> spawn_child(const ToolRequest& request, Output out, int out_fd, Output err, int err_fd) {
  // The string vectors own the text that envp and argv point into, so they must stay alive and
  // unchanged until the spawn call.
  auto env_strings = child_environment(request);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings;
  argv_strings.push_back(request.program);
  argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto wire = [&](Output kind, int fd, int target) {
    if (kind == Output::Pipe) posix_spawn_file_actions_adddup2(&actions, fd, target);
    if (kind == Output::Null) posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  };
  wire(out, out_fd, STDOUT_FILENO);
  wire(err, err_fd, STDERR_FILENO);
  // File actions run in the order they were added, so this must follow the duplications: it closes
  // their source descriptors too.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that cancelling a tool also ends the helpers it started.
  posix_spawnattr_setpgroup(&attr, 0);
  // Ignored signals stay ignored across exec, and headless mode ignores SIGPIPE. The reset lets a
  // tool end normally when its reader goes away.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The signal mask is inherited as well; an empty one keeps signals blocked in the calling thread
  // from being blocked in the tool.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int rc;
  {
    // Registering under the lock keeps cancellation from missing a child that is just starting.
    std::lock_guard lock(registry_mutex);
    // Returns the error number itself rather than setting errno. A program name without a slash is
    // searched for in PATH.
    rc = ::posix_spawnp(&pid, request.program.c_str(), &actions, &attr, argv.data(), envp.data());
    if (rc == 0) registry[pid] = std::filesystem::path(request.program).filename().string();
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  return pid;
}

// A normal exit gives its code; a child ended by a signal gives -1.
int exit_code_of(int native_status) {
  if (WIFEXITED(native_status)) return WEXITSTATUS(native_status);
  return -1;
}

// Reads until the first error, and end of file counts as one. That comes only when every copy of
// the write end is closed, including those held by the tool's helpers.
asio::awaitable<void> drain(asio::readable_pipe& pipe, std::string& into) {
  char buffer[65536];
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    into.append(buffer, n);
    if (ec) co_return;
  }
}

}  // namespace

std::string RunResult::out_text() const { return to_utf8_lossy(out); }
std::string RunResult::err_text() const { return to_utf8_lossy(err); }

std::filesystem::path tool_file(std::string_view name) { return tool_folder() / std::string(name); }

// Prefers the file in the tool folder; otherwise the bare name is returned, which leaves the
// search in PATH to posix_spawnp.
std::string resolve_tool(std::string_view name) {
  auto file = tool_file(name);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return file.string();
  return std::string(name);
}

std::vector<std::pair<std::string, std::string>> ytdlp_env(bool download_run) {
  std::vector<std::pair<std::string, std::string>> env{{"PYTHONIOENCODING", "utf-8"}};
  if (download_run) {
    const char* old_path = std::getenv("PATH");
    // The tool folder goes first, so programs there win over installed ones when yt-dlp looks up
    // its helpers.
    env.emplace_back("PATH", tool_folder().string() + ":" + (old_path ? old_path : ""));
  }
  return env;
}

namespace {

// Waits for the exit of a child whose output streams are done, without holding a thread.
asio::awaitable<int> wait_for_exit(asio::any_io_executor executor, pid_t pid) {
  // A pidfd becomes readable when the process exits, so the coroutine can suspend until then. If
  // it cannot be opened, the waitpid below does the waiting and blocks the thread.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor watch(executor, pidfd);
    boost::system::error_code ignored;
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read, asio::redirect_error(asio::use_awaitable, ignored));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  unregister_child(pid);
  co_return exit_code_of(status);
}

// The whole content of an in-memory file.
std::string read_memory_file(int fd) {
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    // The child shares this file's offset and has moved it by writing; pread with its own offset
    // still starts at byte 0.
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return bytes;
}

}  // namespace

// Fails only when the child cannot be set up or started; a tool that ends with an error is a
// success here, with the code in exit_code. The request is taken by value so that it lives as long
// as the coroutine.
asio::awaitable<Result<RunResult>> run_awaited(ToolRequest request) {
  auto executor = co_await asio::this_coro::executor;
  int memory_fd = -1;
  Pipe out_pipe;
  if (request.output_to_memory) {
    memory_fd = ::memfd_create("tool-output", MFD_CLOEXEC);
    if (memory_fd < 0) co_return fail(std::strerror(errno));
  } else {
    auto made = make_pipe();
    if (!made) co_return made.failure();
    out_pipe = *made;
  }
  auto err_pipe = make_pipe();
  if (!err_pipe) {
    for (int fd : {memory_fd, out_pipe.read_end, out_pipe.write_end})
      if (fd >= 0) ::close(fd);
    co_return err_pipe.failure();
  }
  // The asio pipes own the read ends from here on, so later exits close only the write ends and
  // the memory file by hand.
  asio::readable_pipe err(executor, err_pipe->read_end);
  std::optional<asio::readable_pipe> out;
  if (memory_fd < 0) out.emplace(executor, out_pipe.read_end);
  auto pid = spawn_child(request, Output::Pipe, memory_fd >= 0 ? memory_fd : out_pipe.write_end, Output::Pipe, err_pipe->write_end);
  // The host's write ends must be closed before draining, or end of file would never arrive.
  if (out_pipe.write_end >= 0) ::close(out_pipe.write_end);
  ::close(err_pipe->write_end);
  if (!pid) {
    if (memory_fd >= 0) ::close(memory_fd);
    co_return pid.failure();
  }

  RunResult result;
  // Both streams are drained at once: a tool blocked on a full error pipe would never finish its
  // output.
  if (out) co_await (drain(*out, result.out) && drain(err, result.err));
  else co_await drain(err, result.err);
  // The streams are closed: the child has exited or closed them.
  result.exit_code = co_await wait_for_exit(executor, *pid);
  if (memory_fd >= 0) {
    result.out = read_memory_file(memory_fd);
    ::close(memory_fd);
  }
  co_return result;
}

Result<RunResult> run_blocking(const ToolRequest& request) {
  asio::io_context context;
  std::optional<Result<RunResult>> outcome;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> { outcome.emplace(co_await run_awaited(request)); },
      asio::detached);
  // Returns once the coroutine has finished, so outcome is filled and the captured references are
  // no longer used.
  context.run();
  return std::move(*outcome);
}

namespace {

class StreamedChildImpl final : public StreamedChild {
 public:
  StreamedChildImpl(asio::any_io_executor executor, int read_fd, pid_t pid) : pipe_(executor, read_fd), pid_(pid) {}
  ~StreamedChildImpl() override { terminate(); }
  asio::readable_pipe& output() override { return pipe_; }
  void terminate() override {
    // Makes repeated calls harmless, the destructor's included: with pid_ at -1, the kill below
    // would be aimed at process 1.
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    unregister_child(pid_);
    pid_ = -1;
    boost::system::error_code ignored;
    pipe_.close(ignored);
  }

 private:
  asio::readable_pipe pipe_;
  pid_t pid_;
};

}  // namespace

// Error output goes to /dev/null, so the caller has just one pipe to read. Destroying the returned
// object kills the child's process group.
Result<std::unique_ptr<StreamedChild>> start_streamed(asio::any_io_executor executor, const ToolRequest& request) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return out_pipe.failure();
  auto pid = spawn_child(request, Output::Pipe, out_pipe->write_end, Output::Null, -1);
  ::close(out_pipe->write_end);
  if (!pid) {
    ::close(out_pipe->read_end);
    return pid.failure();
  }
  return std::unique_ptr<StreamedChild>(std::make_unique<StreamedChildImpl>(executor, out_pipe->read_end, *pid));
}

// Success means only that the program started; its exit status is not reported.
Status start_detached(const ToolRequest& request) {
  auto pid = spawn_child(request, Output::Inherit, -1, Output::Inherit, -1);
  if (!pid) return pid.failure();
  // Reap it in the background so that it never lingers as a zombie of this process.
  pid_t child = *pid;
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    unregister_child(child);
  }).detach();
  return Done{};
}

int end_children_named(const std::vector<std::string>& names) {
  std::lock_guard lock(registry_mutex);
  int signalled = 0;
  for (const auto& [pid, program] : registry) {
    for (const auto& name : names) {
      if (program != name) continue;
      // The whole group is tried first, then the child alone. The break below counts a child once
      // even if names repeats an entry.
      if (::kill(-pid, SIGKILL) == 0 || ::kill(pid, SIGKILL) == 0) ++signalled;
      break;
    }
  }
  return signalled;
}

}  // namespace plenatrix

// Starting outside tools: fork and exec with /dev/null as input, pipes drained while the child runs,
// each child in its own process group, tied to the host's life, and listed in its host's child table until
// it has exited.
#include "core/tool_runner.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/syscall.h>
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "core/folders.h"
#include "core/text.h"

extern char** environ;

namespace plenatrix {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

struct Child {
  std::shared_ptr<const CancelScope> scope;
};

}  // namespace

// A host's children that have not yet been reaped, and whether the host is ending; one lock, so that a start
// and a cancellation never cross.
struct ChildTable::State {
  std::mutex mutex;
  std::map<pid_t, Child> children;
  bool ending = false;
};

ChildTable::ChildTable() : state(std::make_unique<State>()) {}
ChildTable::~ChildTable() = default;

std::size_t ChildTable::size() const {
  std::lock_guard lock(state->mutex);
  return state->children.size();
}

int ChildTable::end_all() {
  std::lock_guard lock(state->mutex);
  state->ending = true;
  int signalled = 0;
  for (const auto& [pid, child] : state->children)
    if (::kill(-pid, SIGKILL) == 0 || ::kill(pid, SIGKILL) == 0) ++signalled;
  return signalled;
}

namespace {

void unregister_child(const std::shared_ptr<ChildTable>& table, pid_t pid) {
  if (!table) return;
  std::lock_guard lock(table->state->mutex);
  table->state->children.erase(pid);
}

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

// The files to try for `program`, in order: the program itself when it names a path, else the program in
// each folder of the host's search path (an empty entry meaning the current folder).
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return {program};
  const char* search = std::getenv("PATH");
  std::string_view path = search ? search : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    auto colon = path.find(':');
    std::string_view folder = path.substr(0, colon);
    candidates.push_back(folder.empty() ? program : std::string(folder) + "/" + program);
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return candidates;
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  return Pipe{fds[0], fds[1]};
}

enum class Output { Pipe, Null, Inherit };

// Everything the new process needs, prepared before the fork: the child may only make
// async-signal-safe calls, so it allocates nothing.
struct Launch {
  std::vector<const char*> candidates;
  std::vector<char*> argv;
  std::vector<char*> envp;
  Output out;
  int out_fd;
  Output err;
  int err_fd;
  bool tied_to_host;
  pid_t host;
  int report_fd;  // the write end of a close-on-exec pipe that receives errno when the start fails
};

// Moves `fd` above the standard descriptors, so that wiring one standard descriptor never overwrites
// the source of another.
int lift(int fd) { return fd < 0 ? fd : ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

// Makes `target` refer to `source` (a lifted descriptor) or to /dev/null; Inherit leaves it alone.
bool wire(Output kind, int source, int target) {
  if (kind == Output::Inherit) return true;
  if (kind == Output::Null) {
    source = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (source < 0) return false;
  }
  return ::dup2(source, target) == target;
}

[[noreturn]] void report_and_exit(int report_fd, int error) {
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// Runs in the new process, between fork and exec.
[[noreturn]] void become_child(const Launch& launch) {
  int report = lift(launch.report_fd);
  if (report < 0) ::_exit(127);
  // Its own process group, so that ending a tool also ends the helpers it started.
  if (::setpgid(0, 0) != 0) report_and_exit(report, errno);
  if (launch.tied_to_host) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(report, errno);
    // The host may have ended before the request was in place; then no signal would ever come.
    if (::getppid() != launch.host) ::_exit(127);
  }
  int out = lift(launch.out_fd);
  int err = lift(launch.err_fd);
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0 || ::dup2(input, STDIN_FILENO) != STDIN_FILENO) report_and_exit(report, errno);
  if (!wire(launch.out, out, STDOUT_FILENO) || !wire(launch.err, err, STDERR_FILENO)) report_and_exit(report, errno);
  // Nothing but the three standard descriptors reaches the tool.
  ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);

  // Handlers of the host must not run here, and the tool starts with the default signal state.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0) continue;
    bool handled =
        (current.sa_flags & SA_SIGINFO) != 0 || (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
    if (handled || signal == SIGPIPE || signal == SIGCHLD) ::sigaction(signal, &standard, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // As the search-path lookup of execvp: a file that is missing or not a folder is skipped; permission
  // refused anywhere is reported when nothing could be started.
  int error = ENOENT;
  bool denied = false;
  for (const char* candidate : launch.candidates) {
    ::execve(candidate, launch.argv.data(), launch.envp.data());
    error = errno;
    if (error == EACCES) denied = true;
    else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) break;
  }
  if (denied && (error == ENOENT || error == ENOTDIR)) error = EACCES;
  report_and_exit(report, error);
}

// Starts the child; `out_fd`/`err_fd` are the write ends given to it (-1: see the Output kinds).
// A child of a host is listed in its table; a detached one never is.
Result<pid_t> spawn_child(const ToolRequest& request, Output out, int out_fd, Output err, int err_fd,
                          bool detached = false) {
  auto env_strings = child_environment(request);
  std::vector<std::string> argv_strings;
  argv_strings.push_back(request.program);
  argv_strings.insert(argv_strings.end(), request.args.begin(), request.args.end());
  auto candidate_strings = program_candidates(request.program);

  auto report = make_pipe();
  if (!report) return report.failure();
  Launch launch{{}, {}, {}, out, out_fd, err, err_fd, !detached, ::getpid(), report->write_end};
  for (auto& s : candidate_strings) launch.candidates.push_back(s.c_str());
  for (auto& s : argv_strings) launch.argv.push_back(s.data());
  launch.argv.push_back(nullptr);
  for (auto& s : env_strings) launch.envp.push_back(s.data());
  launch.envp.push_back(nullptr);

  pid_t pid = -1;
  int fork_error = 0;
  auto table = !detached && request.scope ? request.scope->children() : nullptr;
  {
    // Listing under the table's lock keeps cancellation from missing a child that is just starting.
    std::unique_lock<std::mutex> lock;
    if (table) lock = std::unique_lock(table->state->mutex);
    bool cancelled = request.scope && request.scope->cancelled();
    bool ending = table && table->state->ending;
    if (cancelled || ending) {
      ::close(report->read_end);
      ::close(report->write_end);
      if (cancelled) return fail(ErrorCode::Cancelled, "Cancelled");
      return fail("The application is ending");
    }
    // No signal handler of the host may run in the new process before it has reset them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = ::fork();
    if (pid == 0) become_child(launch);
    fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pid > 0) {
      // Also from this side, so that the group exists before anyone can signal it.
      ::setpgid(pid, pid);
      if (table) table->state->children[pid] = Child{request.scope};
    }
  }
  ::close(report->write_end);
  if (pid < 0) {
    ::close(report->read_end);
    return fail(std::strerror(fork_error));
  }
  // End of file: the program was started. Otherwise the child's errno, and it has already exited.
  int error = 0;
  ssize_t got;
  while ((got = ::read(report->read_end, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report->read_end);
  if (got == static_cast<ssize_t>(sizeof error)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    unregister_child(table, pid);
    return fail(std::strerror(error));
  }
  return pid;
}

// How a child ended, from its wait status: its exit code, or -1 and the signal that ended it.
void record_end(int native_status, RunResult& result) {
  result.exit_code = WIFEXITED(native_status) ? WEXITSTATUS(native_status) : -1;
  if (WIFSIGNALED(native_status)) result.signal = WTERMSIG(native_status);
}

// Hands each complete line of `text` from `from` on to `on_line`; returns where the unfinished rest begins.
std::size_t pass_lines(const std::string& text, std::size_t from, const std::function<void(std::string_view)>& on_line,
                       bool at_end) {
  for (;;) {
    auto end = text.find_first_of("\r\n", from);
    if (end == std::string::npos) {
      if (at_end && from < text.size()) on_line(std::string_view(text).substr(from));
      return at_end ? text.size() : from;
    }
    if (end > from) on_line(std::string_view(text).substr(from, end - from));
    from = end + 1;
  }
}

asio::awaitable<void> drain(asio::readable_pipe& pipe, std::string& into,
                            const std::function<void(std::string_view)>* on_line = nullptr) {
  char buffer[65536];
  std::size_t passed = 0;
  for (;;) {
    boost::system::error_code ec;
    size_t n = co_await pipe.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
    into.append(buffer, n);
    if (on_line != nullptr && *on_line) passed = pass_lines(into, passed, *on_line, static_cast<bool>(ec));
    if (ec) co_return;
  }
}

}  // namespace

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  if (abbreviation == nullptr) return "signal " + std::to_string(signal);
  return std::string("SIG") + abbreviation;
}

std::optional<std::string> stopped_by_signal(std::string_view tool, const RunResult& run) {
  if (!run.signal) return std::nullopt;
  return std::string(tool) + " was stopped (" + signal_name(*run.signal) + ")";
}

std::optional<Failure> stopped_failure(std::string_view tool, const RunResult& run) {
  auto stopped = stopped_by_signal(tool, run);
  if (!stopped) return std::nullopt;
  return fail(ErrorCode::ToolFailed, *stopped);
}

std::string RunResult::out_text() const { return to_utf8_lossy(out); }
std::string RunResult::err_text() const { return to_utf8_lossy(err); }

std::filesystem::path tool_file(std::string_view name) { return tool_folder() / std::string(name); }

std::string resolve_tool(std::string_view name) {
  auto file = tool_file(name);
  std::error_code ec;
  if (std::filesystem::exists(file, ec)) return file.string();
  return std::string(name);
}

std::vector<std::pair<std::string, std::string>> ytdlp_env() {
  const char* old_path = std::getenv("PATH");
  std::string path = tool_folder().string();
  if (old_path != nullptr && *old_path != '\0') path += ":" + std::string(old_path);
  return {{"PYTHONIOENCODING", "utf-8"}, {"PATH", std::move(path)}};
}

namespace {

// Waits for the exit of a child whose output streams are done, without holding a thread.
// The wait status.
asio::awaitable<int> wait_for_exit(asio::any_io_executor executor, pid_t pid, std::shared_ptr<ChildTable> table) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor watch(executor, pidfd);
    boost::system::error_code ignored;
    co_await watch.async_wait(asio::posix::stream_descriptor::wait_read,
                              asio::redirect_error(asio::use_awaitable, ignored));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  unregister_child(table, pid);
  co_return status;
}

// The whole content of an in-memory file.
std::string read_memory_file(int fd) {
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return bytes;
}

}  // namespace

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
  asio::readable_pipe err(executor, err_pipe->read_end);
  std::optional<asio::readable_pipe> out;
  if (memory_fd < 0) out.emplace(executor, out_pipe.read_end);
  auto pid = spawn_child(request, Output::Pipe, memory_fd >= 0 ? memory_fd : out_pipe.write_end, Output::Pipe,
                         err_pipe->write_end);
  if (out_pipe.write_end >= 0) ::close(out_pipe.write_end);
  ::close(err_pipe->write_end);
  if (!pid) {
    if (memory_fd >= 0) ::close(memory_fd);
    co_return pid.failure();
  }

  RunResult result;
  const auto* on_line = request.on_line ? &request.on_line : nullptr;
  if (out) co_await (drain(*out, result.out, on_line) && drain(err, result.err, on_line));
  else co_await drain(err, result.err, on_line);
  // The streams are closed: the child has exited or closed them.
  std::shared_ptr<ChildTable> table;
  if (request.scope) table = request.scope->children();
  record_end(co_await wait_for_exit(executor, *pid, std::move(table)), result);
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
      context, [&]() -> asio::awaitable<void> { outcome.emplace(co_await run_awaited(request)); }, asio::detached);
  context.run();
  return std::move(*outcome);
}

namespace {

class StreamedChildImpl final : public StreamedChild {
 public:
  StreamedChildImpl(asio::any_io_executor executor, int read_fd, pid_t pid, std::shared_ptr<ChildTable> table)
      : executor_(executor), pipe_(executor, read_fd), pid_(pid), table_(std::move(table)) {}
  ~StreamedChildImpl() override { terminate(); }
  asio::readable_pipe& output() override { return pipe_; }
  asio::awaitable<RunResult> wait_for_end() override {
    RunResult result;
    if (pid_ <= 0) co_return result;
    pid_t pid = std::exchange(pid_, -1);
    record_end(co_await wait_for_exit(executor_, pid, table_), result);
    co_return result;
  }
  void terminate() override {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    unregister_child(table_, pid_);
    pid_ = -1;
    boost::system::error_code ignored;
    pipe_.close(ignored);
  }

 private:
  asio::any_io_executor executor_;
  asio::readable_pipe pipe_;
  pid_t pid_;
  std::shared_ptr<ChildTable> table_;
};

}  // namespace

Result<std::unique_ptr<StreamedChild>> start_streamed(asio::any_io_executor executor, const ToolRequest& request) {
  auto out_pipe = make_pipe();
  if (!out_pipe) return out_pipe.failure();
  auto pid = spawn_child(request, Output::Pipe, out_pipe->write_end, Output::Null, -1);
  ::close(out_pipe->write_end);
  if (!pid) {
    ::close(out_pipe->read_end);
    return pid.failure();
  }
  return std::unique_ptr<StreamedChild>(std::make_unique<StreamedChildImpl>(
      executor, out_pipe->read_end, *pid, request.scope ? request.scope->children() : nullptr));
}

Status start_detached(const ToolRequest& request) {
  auto pid = spawn_child(request, Output::Inherit, -1, Output::Inherit, -1, true);
  if (!pid) return pid.failure();
  // Reap it in the background so that it never lingers as a zombie of this process.
  pid_t child = *pid;
  std::thread([child] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Done{};
}

int end_children_in(const CancelScope& scope) {
  auto table = scope.children();
  if (!table) return 0;
  std::lock_guard lock(table->state->mutex);
  int signalled = 0;
  for (const auto& [pid, child] : table->state->children) {
    if (!child.scope || !child.scope->within(scope)) continue;
    if (::kill(-pid, SIGKILL) == 0 || ::kill(pid, SIGKILL) == 0) ++signalled;
  }
  return signalled;
}

namespace {

// The processes in process group `group`, read from /proc.
std::vector<pid_t> group_members(pid_t group) {
  std::vector<pid_t> members;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    if (int fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
      char buffer[512];
      ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
      ::close(fd);
      if (n > 0) stat.assign(buffer, static_cast<std::size_t>(n));
    }
    // "pid (comm) state ppid pgrp ...": the name may hold spaces and parentheses, so count from the last ")".
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int state_ppid_pgrp[3] = {0, 0, 0};
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &state_ppid_pgrp[1], &state_ppid_pgrp[2]) != 3)
      continue;
    if (state_ppid_pgrp[2] == group) members.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return members;
}

// Whether descriptor `fd` of process `pid` was opened for writing, from its /proc fdinfo "flags:" (octal).
bool opened_for_writing(pid_t pid, const std::string& fd) {
  std::string path = "/proc/" + std::to_string(pid) + "/fdinfo/" + fd;
  int info = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (info < 0) return false;
  char buffer[256];
  ssize_t n = ::read(info, buffer, sizeof buffer - 1);
  ::close(info);
  if (n <= 0) return false;
  buffer[n] = '\0';
  const char* flags = std::strstr(buffer, "flags:");
  if (flags == nullptr) return false;
  unsigned long value = std::strtoul(flags + 6, nullptr, 8);
  return (value & O_ACCMODE) == O_WRONLY || (value & O_ACCMODE) == O_RDWR;
}

}  // namespace

std::vector<std::filesystem::path> files_being_written_in(const CancelScope& scope) {
  std::vector<pid_t> groups;
  if (auto table = scope.children()) {
    std::lock_guard lock(table->state->mutex);
    for (const auto& [pid, child] : table->state->children)
      if (child.scope && child.scope->within(scope)) groups.push_back(pid);
  }
  std::vector<std::filesystem::path> files;
  for (pid_t group : groups) {
    for (pid_t member : group_members(group)) {
      std::filesystem::path fds = "/proc/" + std::to_string(member) + "/fd";
      std::error_code ec;
      for (std::filesystem::directory_iterator it(fds, ec); !ec && it != std::filesystem::directory_iterator();
           it.increment(ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(it->path(), link_ec);
        if (link_ec || !target.is_absolute()) continue;  // pipes, sockets, anonymous files
        std::error_code type_ec;
        if (!std::filesystem::is_regular_file(target, type_ec)) continue;
        if (!opened_for_writing(member, it->path().filename().string())) continue;
        if (std::find(files.begin(), files.end(), target) == files.end()) files.push_back(target);
      }
    }
  }
  return files;
}

}  // namespace plenatrix

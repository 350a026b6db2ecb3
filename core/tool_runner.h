// The one way the host starts outside tools: lookup in the tool folder, environment, the four run modes,
// and the table of a host's running children that cancellation and the host's exit use.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cancel_scope.h"
#include "core/result.h"

namespace plenatrix {

struct ToolRequest {
  std::string program;  // a path, or a bare name resolved through the search path
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the host's environment
  // Awaited and blocking runs: standard output goes to an in-memory file that is read whole after the exit,
  // instead of a pipe. For a tool that writes a long stream in tiny packets to a pipe (ffmpeg flushes every
  // packet of raw samples when its output cannot seek), which would cost a wake-up per packet.
  bool output_to_memory = false;
  // The work this run belongs to: once the scope is cancelled the start is refused with "Cancelled", and
  // cancelling it later ends the run (end_children_in). The run is listed in the child table of the host
  // the scope lies within (CancelScope::children); a run without a scope (a test's) is listed nowhere.
  std::shared_ptr<const CancelScope> scope = nullptr;
  // Awaited runs: called with each line of standard output and standard error as it arrives (a line ends at
  // "\n" or "\r", so progress lines that overwrite each other arrive one by one); blank lines are skipped.
  // Called on the runtime's threads, possibly two at once (one per stream). The streams are still captured.
  std::function<void(std::string_view line)> on_line = nullptr;
};

struct RunResult {
  int exit_code = -1;         // -1 when the child was ended by a signal
  std::optional<int> signal;  // the signal that ended the child, when one did
  std::string out;            // raw bytes
  std::string err;            // raw bytes
  bool success() const { return exit_code == 0; }
  std::string out_text() const;  // UTF-8 with invalid sequences replaced
  std::string err_text() const;
};

// A signal's name as the system abbreviates it, "SIGKILL", "SIGTERM", "SIGSEGV"; "signal N" for an unnamed one.
std::string signal_name(int signal);

// The failure text of a run that a signal ended, "ffmpeg was stopped (SIGKILL)" (the tool's name and the
// signal's); nothing for a run that ended by itself. Every caller treats such a run as failed, whatever its
// output says so far: a killed tool ends without its expected end. (A cancelled job's outcome is "Cancelled"
// all the same: Job::finish tells it apart.)
std::optional<std::string> stopped_by_signal(std::string_view tool, const RunResult& run);

// That text as the failure a command returns (code tool_failed); nothing for a run that ended by itself.
std::optional<Failure> stopped_failure(std::string_view tool, const RunResult& run);

// The tool-folder file named after the tool when it exists, else the bare name.
std::string resolve_tool(std::string_view name);

// The tool-folder file, whether or not it exists (callers that must not fall back to the search path).
std::filesystem::path tool_file(std::string_view name);

// Every yt-dlp child's environment: PYTHONIOENCODING=utf-8 and PATH = tool folder ":" old PATH, so yt-dlp
// finds the JavaScript runtime (deno) and the other tools placed there by their bare names.
std::vector<std::pair<std::string, std::string>> ytdlp_env();

// Every child except a detached one is in its own process group and is sent SIGKILL by the system when
// the thread that started it ends (so when the host dies in any way). Children are therefore started only
// from threads that live as long as the host: the runtime's workers, or the thread of a blocking run.

// Awaited: the task is suspended until the child exits; both streams captured whole while it runs.
// A start failure is the system's message (e.g. "No such file or directory").
boost::asio::awaitable<Result<RunResult>> run_awaited(ToolRequest request);

// Blocking: the calling thread waits for the child; otherwise the same as run_awaited. Only for callers that
// are not tasks of a runtime (the threads of tests and benchmarks): a task awaits run_awaited,
// so that a worker is never held for a tool's whole run.
Result<RunResult> run_blocking(const ToolRequest& request);

// Streamed: standard output is a pipe the caller reads; standard error is discarded.
class StreamedChild {
 public:
  virtual ~StreamedChild() = default;
  virtual boost::asio::readable_pipe& output() = 0;
  // Ends the child and waits for its exit.
  virtual void terminate() = 0;
  // Once the output has ended: waits for the child's exit (without holding a thread) and tells how it ended
  // (exit_code, signal). terminate() then has nothing left to do.
  virtual boost::asio::awaitable<RunResult> wait_for_end() = 0;
};
Result<std::unique_ptr<StreamedChild>> start_streamed(boost::asio::any_io_executor executor,
                                                      const ToolRequest& request);

// Detached: the child outlives the command and the host; output is not redirected.
Status start_detached(const ToolRequest& request);

// Ends every running child whose run belongs to `scope` or to a scope within it, each with its process group.
// Returns how many were signalled.
int end_children_in(const CancelScope& scope);

// The regular files that the running children of `scope` (with every process in their process groups) hold
// open for writing: what a run that is about to be ended leaves half-written.
std::vector<std::filesystem::path> files_being_written_in(const CancelScope& scope);

// The running children of one host, listed from their start until they have been reaped; the host's
// outermost cancel scope holds it. Detached children are not listed: nothing ends them.
class ChildTable {
 public:
  ChildTable();
  ~ChildTable();
  ChildTable(const ChildTable&) = delete;
  ChildTable& operator=(const ChildTable&) = delete;

  // For the host's end: ends every listed child, each with its process group, and refuses every later start
  // within the host. Returns how many were signalled.
  int end_all();

  // How many children are listed now.
  std::size_t size() const;

  struct State;  // the list and its lock, known to the tool runner only
  const std::unique_ptr<State> state;
};

}  // namespace plenatrix

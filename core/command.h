// What a command is: a task on the runtime, a call on the delivering thread, or the work of a job that the
// dispatcher starts and finishes around it; each takes its checked arguments and the host context and
// answers a JSON value or a failure.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command_args.h"
#include "core/host_context.h"
#include "core/jobs.h"
#include "core/result.h"

namespace plenatrix {

using Reply = Result<nlohmann::json>;
// Runs as a task on the multi-threaded runtime.
using TaskCommand = boost::asio::awaitable<Reply> (*)(const Args&, HostContext&);
// Runs to completion on the thread that delivered the invocation.
using UiCommand = Reply (*)(const Args&, HostContext&);

// What the work of a job's command gives: the command's reply, and the file the job produced (which its final
// "done" event names; none for work that produces no file).
struct JobOutcome {
  nlohmann::json reply;
  std::optional<std::filesystem::path> produced = std::nullopt;
};

// The work of a command that runs one job: a task on the runtime given its job, already started.
using JobWork = boost::asio::awaitable<Result<JobOutcome>> (*)(const Args&, HostContext&, const std::shared_ptr<Job>&);

// A command that runs one job: the dispatcher starts the job (with the "jobId" argument, refusing an id in use,
// before any work), runs the work, finishes the job with its outcome and replies: the work's reply, or the
// failure the job ended with ("Cancelled" once the job was cancelled).
struct JobCommand {
  std::string_view kind;
  JobWork run;
  // The job's title: the value of this argument (a path's file name with `title_is_file_name`), or `title`
  // when the argument is absent or empty.
  std::string_view title_argument = {};
  bool title_is_file_name = false;
  std::string_view title = {};
  // The argument naming what the job works on (a link or a file), if any.
  std::string_view source_argument = {};
  // Whether its end goes into "Recent" and gives a desktop notice.
  bool in_history = true;
  // For a command whose kind or title depend on its arguments in other ways: gives kind, title and source.
  Job::Description (*describe)(const Args&) = nullptr;
  // Whether an unfinished run is kept in the host's queue (to continue after a restart) and can be run again
  // by retry_job; a job whose reply only serves the caller that waits for it (what a link is) is not.
  bool kept = true;
};

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  std::variant<TaskCommand, UiCommand, JobCommand> run;
};

}  // namespace plenatrix

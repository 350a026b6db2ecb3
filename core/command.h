// What a command is: a task on the runtime or a call on the delivering thread, taking its checked
// arguments and the host context and answering a JSON value or a failure.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>
#include <vector>

#include "core/command_args.h"
#include "core/host_context.h"
#include "core/result.h"

namespace plenatrix {

using Reply = Result<nlohmann::json>;
// Runs as a task on the multi-threaded runtime.
using TaskCommand = boost::asio::awaitable<Reply> (*)(const Args&, HostContext&);
// Runs to completion on the thread that delivered the invocation.
using UiCommand = Reply (*)(const Args&, HostContext&);

struct CommandSpec {
  std::string_view name;
  std::vector<ArgSpec> args;
  std::variant<TaskCommand, UiCommand> run;
};

}  // namespace plenatrix

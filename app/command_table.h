// The command table: every command the page can invoke, its argument keys and types, and where it runs.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>
#include <vector>

#include "app/command_args.h"
#include "app/host_context.h"
#include "app/result.h"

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

const std::vector<CommandSpec>& command_table();

}  // namespace plenatrix

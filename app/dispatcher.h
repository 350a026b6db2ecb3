// The command dispatcher: finds a command by name, decodes its arguments and runs it.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "app/command_table.h"

namespace plenatrix {

// Handles one invocation. `reply` is called exactly once: before dispatch returns for a rejection and
// for commands that run on the calling thread, else from the runtime when the command's task ends.
void dispatch(HostContext& context, std::string_view name, const nlohmann::json& args,
              std::function<void(Reply)> reply);

// Continues a job that an earlier run of the host left in the queue (`record`: its queue record, now this
// host's): the job starts with stage "resumed", under its id, with what the earlier run noted and kept, paused
// when it was paused. A record no command of the table can run is dropped from the queue. The job's id.
std::string resume_kept_job(HostContext& context, const nlohmann::json& record);

// The same, awaited: completes with the command's reply on the awaiting coroutine's executor.
boost::asio::awaitable<Reply> invoke(HostContext& context, std::string name, nlohmann::json args);

}  // namespace plenatrix

// Dispatch of invocations to the command table: on the calling thread, as runtime tasks, or as runtime tasks
// inside the job the command's row describes.
#include "app/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <filesystem>
#include <memory>

#include "core/diagnostics.h"
#include "core/job_queue.h"
#include "core/text.h"

namespace {
// Thread-safe: the reply is sent from whichever runtime thread ends the command.
using ReplyChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<plenatrix::Reply>)>;
}  // namespace

namespace plenatrix {
namespace {

Job::Description describe_job(const JobCommand& command, const Args& args) {
  if (command.describe != nullptr) return command.describe(args);
  Job::Description description{std::string(command.kind), std::string(command.title)};
  if (!command.title_argument.empty()) {
    auto value = args.has(command.title_argument) ? args.optional_string(command.title_argument) : std::nullopt;
    if (value && command.title_is_file_name) value = std::filesystem::path(*value).filename().string();
    if (value && !value->empty()) description.title = *value;
  }
  if (!command.source_argument.empty() && args.has(command.source_argument))
    description.source = args.optional_string(command.source_argument);
  return description;
}

// The arguments a job is run again with: all it was given but the id of this run.
nlohmann::json arguments_to_keep(const nlohmann::json& given) {
  nlohmann::json kept = given.is_object() ? given : nlohmann::json::object();
  kept.erase("jobId");
  return kept;
}

// The frame of a job's command: start, work (again after each pause), finish, reply. `restored`: the queue
// record of a job an earlier run of the host left unfinished, which this one continues.
boost::asio::awaitable<Reply> run_job(const JobCommand& command, std::string name, const Args& args,
                                      nlohmann::json given, HostContext& context,
                                      std::optional<nlohmann::json> restored = std::nullopt) {
  Job::Description description;
  if (restored) {
    const auto& record = *restored;
    description.kind = record.value("kind", std::string(command.kind));
    description.title = record.value("title", std::string());
    if (record.contains("source") && record["source"].is_string()) description.source = record["source"];
    description.requested_id = record["id"].get<std::string>();
    description.resumed = true;
    if (record.contains("notes") && record["notes"].is_object()) description.notes = record["notes"];
    if (record.contains("folders") && record["folders"].is_array())
      for (const auto& folder : record["folders"])
        if (folder.is_string()) description.kept_folders.emplace_back(folder.get<std::string>());
    description.paused = record.value("paused", false);
  } else {
    description = describe_job(command, args);
    description.requested_id = requested_job_id(args);
  }
  description.in_history = description.in_history && command.in_history;
  if (command.kept) description.command = name;
  description.args = arguments_to_keep(given);
  std::shared_ptr<Job> job;
  if (restored) {
    job = Job::start(*context.work, std::move(description));
    // Its id was taken meanwhile: it runs under another, and the record under the old one goes.
    if (job->id() != (*restored)["id"] && context.work->queue()) context.work->queue()->drop((*restored)["id"]);
  } else {
    auto started = Job::start_requested(*context.work, std::move(description));
    if (!started) co_return started.failure();
    job = *started;
  }
  Result<JobOutcome> outcome = fail(name + " failed");
  for (;;) {
    if (job->interrupted_by_pause() && !co_await job->pause_until_resumed()) {
      outcome = fail(ErrorCode::Cancelled, "Cancelled");
      break;
    }
    outcome = fail(name + " failed");
    try {
      outcome = co_await command.run(args, context, job);
    } catch (const std::exception& e) {
      outcome = fail(name + " failed: " + e.what());
    } catch (...) {
    }
    // Paused: the run's outcome is not the job's end; it runs again once resumed.
    if (!job->interrupted_by_pause()) break;
  }
  // A job always ends with its final event, even when its work threw.
  auto status = outcome ? job->finish(Status(Done{}), outcome->produced) : job->finish(Status(outcome.failure()));
  if (!status) co_return status.failure();
  co_return std::move(outcome->reply);
}

}  // namespace

void dispatch(HostContext& context, std::string_view name, const nlohmann::json& args,
              std::function<void(Reply)> reply) {
  const CommandSpec* command = nullptr;
  for (const auto& row : command_table()) {
    if (row.name == name) {
      command = &row;
      break;
    }
  }
  if (command == nullptr) return reply(fail(ErrorCode::NotFound, "Command {} not found", quoted_input(name)));
  auto decoded = decode_args(command->name, command->args, args);
  if (!decoded) return reply(decoded.failure());

  if (auto* ui = std::get_if<UiCommand>(&command->run)) return reply((*ui)(*decoded, context));

  boost::asio::co_spawn(
      context.executor,
      [command, args = std::move(decoded.value()), given = args, &context, reply = std::move(reply),
       name = std::string(command->name)]() -> boost::asio::awaitable<void> {
        // No command ends without a reply, even one that throws.
        Reply result = fail(name + " failed");
        try {
          if (auto* job = std::get_if<JobCommand>(&command->run))
            result = co_await run_job(*job, name, args, given, context);
          else result = co_await std::get<TaskCommand>(command->run)(args, context);
        } catch (const std::exception& e) {
          result = fail(name + " failed: " + e.what());
        } catch (...) {
        }
        reply(std::move(result));
      },
      boost::asio::detached);
}

std::string resume_kept_job(HostContext& context, const nlohmann::json& record) {
  const std::string id = record.value("id", std::string());
  const std::string name = record.value("command", std::string());
  const CommandSpec* command = nullptr;
  for (const auto& row : command_table())
    if (row.name == name) command = &row;
  const JobCommand* job = command ? std::get_if<JobCommand>(&command->run) : nullptr;
  if (job == nullptr) {
    diagnostic(format_text("A kept job cannot be continued: {} runs no job", quoted_input(name)));
    if (context.work->queue()) context.work->queue()->drop(id);
    return {};
  }
  auto given = record.contains("args") ? record["args"] : nlohmann::json::object();
  auto decoded = decode_args(command->name, command->args, given);
  if (!decoded) {
    diagnostic(format_text("A kept job cannot be continued ({}): {}", name, decoded.error()));
    if (context.work->queue()) context.work->queue()->drop(id);
    return {};
  }
  boost::asio::co_spawn(
      context.executor,
      [job, args = std::move(decoded.value()), given, &context, record,
       name = std::string(command->name)]() -> boost::asio::awaitable<void> {
        try {
          (void)co_await run_job(*job, name, args, given, context, record);
        } catch (...) {
        }
      },
      boost::asio::detached);
  return id;
}

boost::asio::awaitable<Reply> invoke(HostContext& context, std::string name, nlohmann::json args) {
  auto executor = co_await boost::asio::this_coro::executor;
  // Room for the one reply, so that sending it never waits.
  auto channel = std::make_shared<ReplyChannel>(executor, 1);
  dispatch(context, name, args, [channel](Reply reply) {
    channel->try_send(boost::system::error_code{}, std::make_shared<Reply>(std::move(reply)));
  });
  auto reply = co_await channel->async_receive(boost::asio::use_awaitable);
  co_return std::move(*reply);
}

}  // namespace plenatrix

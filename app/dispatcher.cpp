// Dispatch of invocations to the command table, on the calling thread or as runtime tasks.
#include "app/dispatcher.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>

#include "core/text.h"

namespace {
// Thread-safe: the reply is sent from whichever runtime thread ends the command.
using ReplyChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<plenatrix::Reply>)>;
}  // namespace

namespace plenatrix {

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

  auto task = std::get<TaskCommand>(command->run);
  boost::asio::co_spawn(
      context.executor,
      [task, args = std::move(decoded.value()), &context, reply = std::move(reply),
       name = std::string(command->name)]() -> boost::asio::awaitable<void> {
        // No command ends without a reply, even one that throws.
        Reply result = fail(name + " failed");
        try {
          result = co_await task(args, context);
        } catch (const std::exception& e) {
          result = fail(name + " failed: " + e.what());
        } catch (...) {
        }
        reply(std::move(result));
      },
      boost::asio::detached);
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

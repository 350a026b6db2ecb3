// Running several of the cutter's tasks at once on the runtime and collecting their results in list order.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <vector>

namespace plenatrix {

// Runs every task at once on `executor` and gives back their results in list order; a task that ended
// with an exception yields an empty value.
template <class T>
boost::asio::awaitable<std::vector<std::optional<T>>> run_all(
    boost::asio::any_io_executor executor, std::vector<boost::asio::awaitable<std::optional<T>>> tasks) {
  namespace asio = boost::asio;
  if (tasks.empty()) co_return std::vector<std::optional<T>>{};
  using Op = decltype(asio::co_spawn(executor, std::move(tasks.front()), asio::deferred));
  std::vector<Op> ops;
  for (auto& task : tasks) ops.push_back(asio::co_spawn(executor, std::move(task), asio::deferred));
  auto [order, exceptions, values] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                         .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  for (std::size_t i = 0; i < values.size(); ++i)
    if (exceptions[i]) values[i].reset();
  co_return std::move(values);
}

}  // namespace plenatrix

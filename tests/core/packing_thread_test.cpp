// The packing thread: work runs there while the runtime's one thread goes on with other tasks, and the
// task resumes on its runtime with the work's value or its exception.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/packing_thread.h"
#include "core/result.h"

namespace plenatrix {
namespace {

namespace asio = boost::asio;

TEST(PackingThread, WorkRunsElsewhereWhileTheRuntimeServesOtherTasks) {
  asio::io_context io;
  PackingThread packing;
  const auto runtime_thread = std::this_thread::get_id();
  std::promise<void> other_task_ran;
  std::thread::id work_thread;
  std::thread::id resumed_on;
  auto task = [&]() -> asio::awaitable<Result<std::string>> {
    auto value = co_await on_packing_thread(packing, [&]() -> Result<std::string> {
      work_thread = std::this_thread::get_id();
      // Another task of the one runtime thread runs while this work is still going on; work done on the
      // runtime thread itself would wait here for good.
      asio::post(io, [&] { other_task_ran.set_value(); });
      other_task_ran.get_future().wait();
      return std::string("packed");
    });
    resumed_on = std::this_thread::get_id();
    co_return value;
  };
  auto result = asio::co_spawn(io, task(), asio::use_future);
  io.run();
  auto value = result.get();
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, "packed");
  EXPECT_NE(work_thread, runtime_thread);
  EXPECT_EQ(resumed_on, runtime_thread);
}

TEST(PackingThread, FailuresAndExceptionsReachTheTask) {
  asio::io_context io;
  PackingThread packing;
  auto task = [&]() -> asio::awaitable<std::string> {
    Status failed =
        co_await on_packing_thread(packing, []() -> Status { return fail("Failed to finalize ZIP: full"); });
    std::string seen = failed ? "done" : failed.error();
    try {
      co_await on_packing_thread(packing, []() -> int { throw std::runtime_error("thrown"); });
    } catch (const std::runtime_error& error) {
      seen += std::string(" / ") + error.what();
    }
    co_return seen;
  };
  auto result = asio::co_spawn(io, task(), asio::use_future);
  io.run();
  EXPECT_EQ(result.get(), "Failed to finalize ZIP: full / thrown");
}

TEST(PackingThread, FinishPackingWaitsForWorkHandedOver) {
  asio::io_context io;
  PackingThread packing;
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  auto task = [&]() -> asio::awaitable<int> {
    co_return co_await on_packing_thread(packing, [&] {
      started.set_value();
      release.get_future().wait();
      finished = true;
      return 1;
    });
  };
  asio::co_spawn(io, task(), asio::detached);
  std::thread runtime([&] { io.run(); });
  started.get_future().wait();
  std::thread releaser([&] { release.set_value(); });
  packing.finish();
  EXPECT_TRUE(finished);
  releaser.join();
  runtime.join();
}

}  // namespace
}  // namespace plenatrix

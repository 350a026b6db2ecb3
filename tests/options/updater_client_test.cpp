// The updater client's requests wait on the runtime: many at once against a loopback server that holds its
// answers leave the process's thread count where it was, and each gets its own response whole.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "options/updater_client.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback_http_server.h"

namespace plenatrix::testing {
namespace {

namespace asio = boost::asio;

// The threads of this process.
long thread_count() {
  long count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A runtime of two threads, as small as the host's; stopped and joined when it goes.
struct TwoThreadRuntime {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  TwoThreadRuntime() {
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~TwoThreadRuntime() {
    io.stop();
    for (auto& thread : threads) thread.join();
  }
};

TEST(UpdaterClient, ConcurrentRequestsAddNoThreadsAndEachGetsItsOwnBody) {
  constexpr std::size_t kRequests = 24;
  LoopbackHttpServer server;
  std::vector<std::string> bodies;
  for (std::size_t i = 0; i < kRequests; ++i) {
    // Sizes from a few bytes to about a megabyte, so that some bodies arrive in many reads.
    bodies.push_back(std::to_string(i) + ":" + std::string(i * 45000, static_cast<char>('a' + i)));
    Route route{200, bodies.back(), {}, {}};
    route.held = true;
    server.set("/held/" + std::to_string(i), route);
  }
  TwoThreadRuntime runtime;
  auto client = UpdaterClient::build();
  ASSERT_TRUE(client.ok());

  const long before = thread_count();
  std::vector<std::future<Result<HttpResponse>>> replies;
  for (std::size_t i = 0; i < kRequests; ++i)
    replies.push_back(
        asio::co_spawn(runtime.io, client->get(server.origin() + "/held/" + std::to_string(i)), asio::use_future));
  // Every request has reached the server and waits for its answer.
  bool all_waiting = eventually([&] { return server.requests().size() == kRequests; });
  const long during = thread_count();
  server.release_held();

  EXPECT_TRUE(all_waiting);
  EXPECT_EQ(during, before) << "threads were started for the requests";
  for (std::size_t i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(replies[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto reply = replies[i].get();
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_FALSE(reply->body_error);
    EXPECT_TRUE(reply->body == bodies[i]) << "body of " << reply->body.size() << " bytes";
  }
}

}  // namespace
}  // namespace plenatrix::testing

// Two hosts in one process share no work: each has its own job ids, tool slots and children, and cancelling
// all the work of one, or ending it, leaves the other's jobs and tools running.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <future>

#include "core/jobs.h"
#include "core/tool_runner.h"
#include "core/work_registry.h"
#include "tests/support/eventually.h"
#include "tests/support/in_process_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using nlohmann::json;
using testing::eventually;

// One host with a running job and a jobless download, each running a sleeping tool.
struct BusyHost {
  testing::InProcessHost host;
  std::shared_ptr<Job> job;
  std::future<Result<RunResult>> job_run;
  std::future<Result<RunResult>> jobless_run;

  WorkRegistry& work() { return host.runtime().work(); }

  std::future<Result<RunResult>> sleep_in(std::shared_ptr<const CancelScope> scope) {
    ToolRequest request{"/bin/sleep", {"30"}, {}};
    request.scope = std::move(scope);
    return boost::asio::co_spawn(host.runtime().context().executor, run_awaited(std::move(request)),
                                 boost::asio::use_future);
  }

  void start() {
    job = Job::start(work(), {"download", "tone", std::nullopt});
    job_run = sleep_in(job->scope());
    jobless_run = sleep_in(work().downloads_scope());
  }
};

TEST(TwoHosts, CancellingAllInOneLeavesTheOthersWorkAlone) {
  testing::TestHome home;
  BusyHost a;
  BusyHost b;
  a.start();
  b.start();
  // Each host hands out its own ids.
  EXPECT_EQ(a.job->id(), "job-1");
  EXPECT_EQ(b.job->id(), "job-1");
  ASSERT_TRUE(eventually([&] { return a.work().children()->size() == 2 && b.work().children()->size() == 2; }));

  // The id names the job of the host it is asked of only.
  ASSERT_TRUE(a.host.call("cancel_job", {{"id", "job-1"}}));
  EXPECT_TRUE(a.job->cancelled());
  EXPECT_FALSE(b.job->cancelled());
  EXPECT_EQ(a.job_run.get()->signal, SIGKILL);

  ASSERT_TRUE(a.host.call("cancel_all_downloads", json::object()));
  EXPECT_EQ(a.jobless_run.get()->signal, SIGKILL);
  EXPECT_FALSE(b.job->cancelled());
  EXPECT_EQ(b.work().children()->size(), 2u);
  EXPECT_EQ(b.job_run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(b.jobless_run.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  // One host ending refuses its own later starts only.
  a.work().end_children();
  auto refused = a.sleep_in(a.work().downloads_scope()).get();
  ASSERT_FALSE(refused);
  auto started = Job::start(b.work(), {"download", "second", std::nullopt});
  EXPECT_EQ(started->id(), "job-2");
  ToolRequest quick{"true", {}, {}};
  quick.scope = started->scope();
  EXPECT_TRUE(run_blocking(quick));
  (void)started->finish(Status(Done{}));

  ASSERT_TRUE(b.host.call("cancel_all_downloads", json::object()));
  EXPECT_TRUE(b.job->cancelled());
  EXPECT_EQ(b.job_run.get()->signal, SIGKILL);
  EXPECT_EQ(b.jobless_run.get()->signal, SIGKILL);
  for (auto* busy : {&a, &b}) (void)busy->job->finish(Status(Done{}));
}

}  // namespace
}  // namespace plenatrix

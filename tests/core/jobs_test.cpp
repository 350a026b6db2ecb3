// Jobs: their ids and events, the limit of tools at once, and cancelling one job without touching another.
#include "core/jobs.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <thread>

#include "core/event_hub.h"
#include "core/tool_runner.h"
#include "core/work_registry.h"
#include "tests/support/eventually.h"

namespace plenatrix {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

// The job-progress payloads an event hub sent, in order.
class EventLog {
 public:
  explicit EventLog(EventHub& hub) : hub_(hub) {
    id_ = hub.subscribe([this](const std::shared_ptr<const std::string>& frame) {
      auto message = json::parse(*frame);
      if (message.at("event") != "job-progress") return;
      std::lock_guard lock(mutex_);
      events_.push_back(message.at("payload"));
    });
  }
  ~EventLog() { hub_.unsubscribe(id_); }
  std::vector<json> of(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& event : events_)
      if (event.at("id") == id) out.push_back(event);
    return out;
  }

 private:
  EventHub& hub_;
  int id_ = 0;
  std::mutex mutex_;
  std::vector<json> events_;
};

// A runtime of two threads for the test's tasks.
class Runtime {
 public:
  Runtime() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~Runtime() {
    work_.reset();
    io_.stop();
    for (auto& thread : threads_) thread.join();
  }
  template <class T>
  std::future<T> spawn(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future);
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
};

TEST(Jobs, IdsFirstAndFinalEvents) {
  EventHub hub;
  auto work = WorkRegistry::make(hub);
  EventLog log(hub);
  auto chosen = Job::start(*work, {"convert", "a.wav", "/music/a.wav", nullptr, "page-7_x"});
  EXPECT_EQ(chosen->id(), "page-7_x");
  // An id in use, or one with other characters, is replaced by one of the host's.
  auto taken = Job::start(*work, {"convert", "b.wav", std::nullopt, nullptr, "page-7_x"});
  auto odd = Job::start(*work, {"convert", "c.wav", std::nullopt, nullptr, "../x y"});
  EXPECT_NE(taken->id(), "page-7_x");
  EXPECT_EQ(odd->id().rfind("job-", 0), 0u);

  auto first = log.of("page-7_x");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (json{{"id", "page-7_x"},
                            {"parent", nullptr},
                            {"kind", "convert"},
                            {"title", "a.wav"},
                            {"source", "/music/a.wav"},
                            {"stage", "queued"},
                            {"percent", nullptr},
                            {"bytes", nullptr},
                            {"totalBytes", nullptr},
                            {"speed", nullptr},
                            {"eta", nullptr}}));

  auto done = chosen->finish(Result<std::string>("/out/a.mp3"));
  ASSERT_TRUE(done.ok());
  auto failed = taken->finish(Result<std::string>(fail(ErrorCode::ToolFailed, "FFmpeg failed: a.wav: Invalid data")));
  EXPECT_EQ(failed.error(), "FFmpeg failed: a.wav: Invalid data");
  odd->cancel();
  auto cancelled = odd->finish(Result<std::string>("/out/c.mp3"));
  EXPECT_EQ(cancelled.code(), ErrorCode::Cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled");
  // A second finish says nothing more.
  (void)chosen->finish(Result<std::string>("/elsewhere"));

  auto a = log.of("page-7_x");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[1].at("stage"), "done");
  EXPECT_EQ(a[1].at("path"), "/out/a.mp3");
  EXPECT_EQ(a[1].at("percent"), 100.0);
  auto b = log.of(taken->id());
  EXPECT_EQ(b.back().at("stage"), "failed");
  // The code and message as before, the last meaningful line, and the catalogue entry of the text.
  EXPECT_EQ(b.back().at("error"), (json{{"code", "tool_failed"},
                                        {"message", "FFmpeg failed: a.wav: Invalid data"},
                                        {"line", "FFmpeg failed: a.wav: Invalid data"},
                                        {"key", "hostFfmpegFailed"},
                                        {"args", {"a.wav: Invalid data"}}}));
  EXPECT_TRUE(b.back().contains("reason"));
  auto c = log.of(odd->id());
  EXPECT_EQ(c.back().at("stage"), "cancelled");
  EXPECT_FALSE(c.back().contains("path"));

  // Finished ids can be used again.
  auto again = Job::start(*work, {"convert", "d.wav", std::nullopt, nullptr, "page-7_x"});
  EXPECT_EQ(again->id(), "page-7_x");
  (void)again->finish(Status(Done{}));
}

// A command's job id is its own while the job runs: the same id again is refused before anything is registered
// or emitted, and the ids the host makes skip the ones the page chose.
TEST(Jobs, IdsInUseAreRefusedAndSkipped) {
  EventHub hub;
  auto work = WorkRegistry::make(hub);
  EventLog log(hub);
  auto host_made = Job::start(*work, {"convert", "a.wav", std::nullopt});
  const int n = std::stoi(host_made->id().substr(4));
  // The page picks the next ids the host would make.
  const std::string next = "job-" + std::to_string(n + 1);
  const std::string after = "job-" + std::to_string(n + 2);
  auto chosen = Job::start_requested(*work, {"convert", "b.wav", std::nullopt, nullptr, next});
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)->id(), next);
  auto also = Job::start_requested(*work, {"convert", "c.wav", std::nullopt, nullptr, after});
  ASSERT_TRUE(also);

  auto again = Job::start_requested(*work, {"waveform", "d.wav", std::nullopt, nullptr, next});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Job id in use: " + next);
  EXPECT_EQ(again.code(), ErrorCode::InvalidArgument);
  ASSERT_EQ(log.of(next).size(), 1u);  // only the first job's "queued"
  EXPECT_EQ(log.of(next)[0].at("kind"), "convert");

  auto made = Job::start(*work, {"convert", "e.wav", std::nullopt});
  EXPECT_NE(made->id(), next);
  EXPECT_NE(made->id(), after);
  EXPECT_EQ(made->id(), "job-" + std::to_string(n + 3));

  // Cancelling by id reaches the page's job only.
  EXPECT_TRUE(work->cancel_job(next));
  EXPECT_TRUE((*chosen)->cancelled());
  EXPECT_FALSE(made->cancelled());
  EXPECT_FALSE(host_made->cancelled());

  for (const auto& job : {host_made, *chosen, *also, made}) (void)job->finish(Status(Done{}));
  // A finished job's id is free again.
  auto reused = Job::start_requested(*work, {"convert", "f.wav", std::nullopt, nullptr, next});
  ASSERT_TRUE(reused);
  (void)(*reused)->finish(Status(Done{}));
}

TEST(Jobs, ProgressIsHeldBackButStagesAreNot) {
  EventHub hub;
  auto work = WorkRegistry::make(hub);
  EventLog log(hub);
  auto job = Job::start(*work, {"download", "x", std::nullopt});
  for (int i = 0; i < 200; ++i) {
    TransferProgress progress;
    progress.percent = i / 2.0;
    job->report(progress);
  }
  job->set_stage(JobStage::Converting);
  job->set_stage(JobStage::Converting);
  auto events = log.of(job->id());
  // The first event, at most one progress event in the same instant, and the one stage change.
  ASSERT_LE(events.size(), 3u);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.back().at("stage"), "converting");
  EXPECT_EQ(events.back().at("percent"), nullptr);
  // The figures held back last are told before the stage starts over (a download's 100 % is not lost).
  EXPECT_EQ(events[events.size() - 2].at("stage"), "queued");
  EXPECT_EQ(events[events.size() - 2].at("percent"), 99.5);
  (void)job->finish(Status(Done{}));
}

TEST(Jobs, AtMostFourHoldToolSlotsAndACancelledWaitEnds) {
  EventHub hub;
  auto work = WorkRegistry::make(hub);
  Runtime runtime;
  std::vector<std::shared_ptr<Job>> jobs;
  std::vector<std::promise<void>> releases(6);
  std::atomic<int> holding{0};
  std::vector<std::future<bool>> outcomes;
  auto hold = [](std::shared_ptr<Job> job, std::shared_future<void> release,
                 std::atomic<int>& holding) -> asio::awaitable<bool> {
    auto slot = co_await job->wait_for_slot();
    if (!slot) co_return false;
    ++holding;
    // Holds the slot until the test lets go, without holding a thread of the runtime.
    while (release.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
      co_await pause.async_wait(asio::use_awaitable);
    }
    --holding;
    co_return true;
  };
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(Job::start(*work, {"convert", "n" + std::to_string(i), std::nullopt}));
    outcomes.push_back(runtime.spawn(hold(jobs[i], releases[i].get_future().share(), holding)));
    // The first four take their slots in turn; the fifth and sixth find none.
    if (i < 4) {
      ASSERT_TRUE(testing::eventually([&] { return holding == i + 1; }));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(holding, 4);

  // A waiting job that is cancelled stops waiting at once, with no slot.
  jobs[5]->cancel();
  EXPECT_FALSE(outcomes[5].get());
  // A slot given back goes to the job still waiting.
  releases[0].set_value();
  EXPECT_TRUE(outcomes[0].get());
  ASSERT_TRUE(testing::eventually([&] { return holding == 4; }));
  for (int i = 1; i < 6; ++i) releases[i].set_value();
  for (int i = 1; i < 5; ++i) EXPECT_TRUE(outcomes[i].get());
  for (auto& job : jobs) (void)job->finish(Status(Done{}));
}

// The folders a job made for itself go when it ends (a done entry's pass to its batch); when the host ends,
// those of every running job go, and a job kept for resuming keeps its own.
TEST(Jobs, MadeFoldersGoWithTheJobOrWithTheHost) {
  EventHub hub;
  auto work = WorkRegistry::make(hub);
  const fs::path root = fs::temp_directory_path() / ("jobs_made_" + std::to_string(::getpid()));
  auto folder = [&](const std::string& name) {
    fs::create_directories(root / name);
    std::ofstream(root / name / "fragment") << "data";
    return root / name;
  };
  auto failed = Job::start(*work, {"download", "failed", std::nullopt});
  failed->add_made_folder(folder("failed"));
  (void)failed->finish(Status(fail(ErrorCode::ToolFailed, "broken")));
  EXPECT_FALSE(fs::exists(root / "failed"));

  auto single = Job::start(*work, {"download", "single", std::nullopt});
  single->add_made_folder(folder("single"));
  (void)single->finish(Result<std::string>("/out/single"));
  EXPECT_FALSE(fs::exists(root / "single")) << "a top-level job's own folders are scratch";

  auto batch = Job::start(*work, {"batch", "batch", std::nullopt});
  auto entry = Job::start(*work, {"batch-entry", "entry", std::nullopt, batch});
  entry->add_made_folder(folder("entry"));
  (void)entry->finish(Result<std::string>((root / "entry" / "fragment").string()));
  EXPECT_TRUE(fs::exists(root / "entry")) << "the batch packs it later";

  auto kept = Job::start(*work, {"download", "kept", std::nullopt});
  kept->add_made_folder(folder("kept"));
  kept->keep_work_for_resume();
  work->remove_work_of_running_jobs();
  EXPECT_FALSE(fs::exists(root / "entry")) << "the running batch's folders go with the host";
  EXPECT_TRUE(fs::exists(root / "kept" / "fragment"));

  (void)batch->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
  (void)kept->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
  EXPECT_FALSE(fs::exists(root / "kept"));
  fs::remove_all(root);
}

TEST(Jobs, CancellingOneJobEndsOnlyItsToolsAndRemovesWhatTheyWrote) {
  EventHub hub;
  auto work = WorkRegistry::make(hub);
  EventLog log(hub);
  Runtime runtime;
  const fs::path folder = fs::temp_directory_path() / ("jobs_test_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "earlier.mp3") << "not ours to remove";

  auto a = Job::start(*work, {"download", "a", std::nullopt});
  auto b = Job::start(*work, {"download", "b", std::nullopt});
  a->add_work_folder(folder);
  auto run = [](std::shared_ptr<Job> job, std::string script) -> asio::awaitable<Result<RunResult>> {
    ToolRequest request{"/bin/sh", {"-c", std::move(script)}, {}};
    request.scope = job->scope();
    co_return co_await run_awaited(std::move(request));
  };
  // a's tool keeps a half-written file open, as a download does.
  auto a_run = runtime.spawn(run(a, "exec 3>'" + (folder / "clip.webm.part").string() + "'; echo started; sleep 30"));
  auto b_run = runtime.spawn(run(b, "sleep 1; echo finished"));
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(folder / "clip.webm.part"); }));
  ASSERT_TRUE(testing::eventually([&] { return !files_being_written_in(*a->scope()).empty(); }));

  EXPECT_TRUE(work->cancel_job(a->id()));
  auto a_result = a_run.get();
  ASSERT_TRUE(a_result.ok());
  EXPECT_EQ(a_result->exit_code, -1);  // ended by a signal
  auto a_outcome = a->finish(Result<std::string>(fail(ErrorCode::ToolFailed, "Download failed: killed")));
  EXPECT_EQ(a_outcome.error(), "Cancelled");
  EXPECT_FALSE(fs::exists(folder / "clip.webm.part"));
  EXPECT_TRUE(fs::exists(folder / "earlier.mp3"));

  auto b_result = b_run.get();
  ASSERT_TRUE(b_result.ok());
  EXPECT_EQ(b_result->exit_code, 0);
  EXPECT_EQ(b_result->out, "finished\n");
  (void)b->finish(Result<std::string>("/out/b"));
  EXPECT_EQ(log.of(a->id()).back().at("stage"), "cancelled");
  EXPECT_EQ(log.of(b->id()).back().at("stage"), "done");

  // A cancelled job starts nothing more; an id that is over is not found.
  auto refused = runtime.spawn(run(a, "echo never")).get();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.code(), ErrorCode::Cancelled);
  EXPECT_FALSE(work->cancel_job(a->id()));
  fs::remove_all(folder);
}

TEST(Jobs, CancellingABatchReachesItsEntries) {
  EventHub hub;
  auto work = WorkRegistry::make(hub);
  Runtime runtime;
  auto batch = Job::start(*work, {"batch", "Batch", std::nullopt});
  auto entry = Job::start(*work, {"batch-entry", "e", "x", batch});
  auto other = Job::start(*work, {"download", "o", std::nullopt});
  auto sleeper = [](std::shared_ptr<Job> job) -> asio::awaitable<Result<RunResult>> {
    ToolRequest request{"/bin/sleep", {"30"}, {}};
    request.scope = job->scope();
    co_return co_await run_awaited(std::move(request));
  };
  auto entry_run = runtime.spawn(sleeper(entry));
  auto other_run = runtime.spawn(sleeper(other));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(work->cancel_job(batch->id()));
  EXPECT_TRUE(entry->cancelled());
  EXPECT_FALSE(other->cancelled());
  EXPECT_EQ(entry_run.get()->exit_code, -1);
  EXPECT_EQ(other_run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  other->cancel();
  EXPECT_EQ(other_run.get()->exit_code, -1);
  for (auto& job : {entry, batch, other}) (void)job->finish(Status(Done{}));
}

TEST(Jobs, TitlesFromTemplateFileNames) {
  EXPECT_EQ(title_from_file_name("/tmp/VantorixTemp/My Song.f251.webm"), "My Song");
  EXPECT_EQ(title_from_file_name("/tmp/My Song.mp4"), "My Song");
  EXPECT_EQ(title_from_file_name("/tmp/Version 2.final.mp4"), "Version 2.final");
  EXPECT_EQ(title_from_file_name("/tmp/track.f.mp3"), "track.f");
}

}  // namespace
}  // namespace plenatrix

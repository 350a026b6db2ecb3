// The kept queue file: one whole write per change, other hosts' records kept as they are, a damaged file kept
// aside, the jobs of a host that no longer runs taken over once; and jobs keeping their records in it.
#include "core/job_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/event_hub.h"
#include "core/jobs.h"
#include "core/work_area.h"
#include "core/work_registry.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The owner text of a process that surely no longer runs (pid 1 started at another moment).
const std::string kGone = "plenatrix-owner 1 1\n";

json stored(const fs::path& file) { return json::parse(std::ifstream(file), nullptr, false); }

json record(const std::string& id, const std::string& owner) {
  return {{"id", id}, {"owner", owner}, {"command", "download_media_stream"}, {"args", {{"url", "https://a/" + id}}}};
}

TEST(JobQueue, WritesItsJobsWholeAndKeepsOtherHostsRecords) {
  testing::TestHome home;
  const fs::path file = home.data_folder() / kQueueFileName;
  fs::create_directories(file.parent_path());
  // A record of this very process under another owner text stands for a host that still runs.
  const std::string running = host_owner_text();
  std::ofstream(file) << json{{"jobs", {record("other", running)}}}.dump();

  JobQueue queue(file, "plenatrix-owner 99999999 5\n");
  queue.put("a", record("a", ""));
  queue.put("b", record("b", ""));
  queue.put("a", json{{"id", "a"}, {"command", "x"}, {"args", json::object()}, {"stage", "downloading"}});
  EXPECT_EQ(queue.writes(), 3u);
  json jobs = stored(file)["jobs"];
  ASSERT_EQ(jobs.size(), 3u) << jobs.dump();
  EXPECT_EQ(jobs[0]["id"], "other");
  EXPECT_EQ(jobs[1]["id"], "a");
  EXPECT_EQ(jobs[1]["stage"], "downloading");
  EXPECT_EQ(jobs[1]["owner"], "plenatrix-owner 99999999 5\n");
  EXPECT_EQ(jobs[2]["id"], "b");
  // Only its user may read it: it names the links and files the user chose.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // Another host writes its own job meanwhile (whole, by renaming): the next write keeps it.
  json theirs = stored(file);
  theirs["jobs"].push_back(record("theirs", running));
  std::ofstream(file.string() + ".new") << theirs.dump();
  fs::rename(file.string() + ".new", file);

  queue.drop("a");
  queue.drop("a");  // nothing left to drop: no write
  EXPECT_EQ(queue.writes(), 4u);
  jobs = stored(file)["jobs"];
  ASSERT_EQ(jobs.size(), 3u) << jobs.dump();
  EXPECT_EQ(jobs[0]["id"], "other");
  EXPECT_EQ(jobs[1]["id"], "theirs");
  EXPECT_EQ(jobs[2]["id"], "b");
}

TEST(JobQueue, TakesOverTheJobsOfHostsGoneOnceAndLeavesThoseOfRunningHosts) {
  testing::TestHome home;
  const fs::path file = home.data_folder() / kQueueFileName;
  fs::create_directories(file.parent_path());
  std::ofstream(file) << json{{"jobs", {record("left-1", kGone), record("alive", host_owner_text()),
                                        record("left-2", kGone)}}}
                             .dump();
  JobQueue queue(file, "plenatrix-owner 99999999 5\n");
  auto taken = queue.take_over();
  ASSERT_EQ(taken.size(), 2u);
  EXPECT_EQ(taken[0]["id"], "left-1");
  EXPECT_EQ(taken[1]["id"], "left-2");
  EXPECT_EQ(taken[0]["owner"], "plenatrix-owner 99999999 5\n");
  EXPECT_EQ(queue.take_over().size(), 0u) << "taken over once";

  // The file holds each job once, the taken ones as this host's.
  json jobs = stored(file)["jobs"];
  ASSERT_EQ(jobs.size(), 3u) << jobs.dump();
  std::map<std::string, std::string> owners;
  for (const auto& job : jobs) owners[job["id"]] = job["owner"];
  EXPECT_EQ(owners["alive"], host_owner_text());
  EXPECT_EQ(owners["left-1"], "plenatrix-owner 99999999 5\n");
  EXPECT_EQ(owners["left-2"], "plenatrix-owner 99999999 5\n");

  // Another host that keeps no queue sees no folders left by a gone host any more.
  EXPECT_TRUE(JobQueue(file, "x").folders_left().empty());
}

TEST(JobQueue, ADamagedFileIsKeptAsideAndReadAsEmpty) {
  struct Case {
    const char* name;
    std::string text;
  };
  for (const Case& c : {Case{"not json", "{\"jobs\": [tru"}, Case{"no list", R"({"jobs": 3})"},
                        Case{"record without a command", R"({"jobs": [{"id": "a", "owner": "x", "args": {}}]})"}}) {
    testing::TestHome home;
    const fs::path file = home.data_folder() / kQueueFileName;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << c.text;
    JobQueue queue(file, "plenatrix-owner 99999999 5\n");
    EXPECT_TRUE(queue.take_over().empty()) << c.name;
    EXPECT_TRUE(fs::exists(home.data_folder() / kDamagedQueueFileName)) << c.name;
    std::ifstream kept(home.data_folder() / kDamagedQueueFileName);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text) << c.name;
    queue.put("b", record("b", ""));
    EXPECT_EQ(stored(file)["jobs"].size(), 1u) << c.name;
  }
}

TEST(JobQueue, AJobWithACommandIsKeptFromStartToEndWithOneWritePerChangeOfState) {
  testing::TestHome home;
  const fs::path file = home.data_folder() / kQueueFileName;
  EventHub events;
  auto work = WorkRegistry::make(events);
  auto queue = std::make_shared<JobQueue>(file, host_owner_text());
  work->keep_queue(queue);

  Job::Description description{"download", "Song", "https://a/song"};
  description.command = "download_media_stream";
  description.args = {{"url", "https://a/song"}, {"format", "mp3"}};
  auto job = Job::start(*work, description);
  EXPECT_EQ(queue->writes(), 1u);
  job->set_stage(JobStage::Downloading);
  TransferProgress progress;
  for (int i = 0; i < 50; ++i) {
    progress.percent = i;
    job->report(progress);  // progress is no change of state
  }
  job->note("download", {{"folder", "/tmp/x"}});
  EXPECT_EQ(queue->writes(), 3u);
  json kept = stored(file)["jobs"];
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0]["stage"], "downloading");
  EXPECT_EQ(kept[0]["command"], "download_media_stream");
  EXPECT_EQ(kept[0]["args"]["format"], "mp3");
  EXPECT_EQ(kept[0]["notes"]["download"]["folder"], "/tmp/x");

  // Inner jobs and jobs no command runs are not kept on their own.
  auto entry = Job::start(*work, {"batch-entry", "e", std::nullopt, job});
  auto loose = Job::start(*work, {"waveform", "w"});
  entry->set_stage(JobStage::Downloading);
  loose->set_stage(JobStage::Downloading);
  EXPECT_EQ(queue->writes(), 3u);

  (void)job->finish(Status(Done{}), fs::path("/tmp/song.mp3"));
  EXPECT_EQ(stored(file)["jobs"], json::array());
  EXPECT_EQ(queue->writes(), 4u);
}

TEST(JobQueue, APausedJobFreesItsRunAndResumesUnderANewScope) {
  testing::TestHome home;
  EventHub events;
  auto work = WorkRegistry::make(events);
  work->keep_queue(std::make_shared<JobQueue>(home.data_folder() / kQueueFileName, host_owner_text()));
  Job::Description description{"download", "Song"};
  description.command = "download_media_stream";
  description.args = json::object();
  auto job = Job::start(*work, description);
  auto entry = Job::start(*work, {"batch-entry", "e", std::nullopt, job});
  auto first_scope = job->scope();

  EXPECT_FALSE(entry->pause()) << "only a whole job pauses";
  EXPECT_TRUE(job->pause());
  EXPECT_TRUE(first_scope->cancelled());
  EXPECT_TRUE(job->interrupted_by_pause());
  EXPECT_TRUE(entry->interrupted_by_pause()) << "its inner jobs see the pause";
  // The entry's run ends: it waits for the next run instead of ending.
  (void)entry->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
  EXPECT_FALSE(entry->finished());
  EXPECT_EQ(entry->latest_record()["stage"], "paused");
  EXPECT_EQ(work->find_job(entry->id()), nullptr) << "its id is free for the next run";
  EXPECT_EQ(json::parse(std::ifstream(home.data_folder() / kQueueFileName))["jobs"][0]["paused"], true);

  EXPECT_TRUE(job->resume());
  EXPECT_FALSE(job->resume()) << "it runs already";
  // A cancel during a pause ends the job and the inner jobs its pause ended.
  EXPECT_TRUE(job->pause());
  job->cancel();
  EXPECT_FALSE(job->interrupted_by_pause());
  (void)job->finish(Status(fail(ErrorCode::Cancelled, "Cancelled")));
  EXPECT_EQ(job->latest_record()["stage"], "cancelled");
  EXPECT_TRUE(entry->finished());
  EXPECT_EQ(entry->latest_record()["stage"], "cancelled");
}

}  // namespace
}  // namespace plenatrix

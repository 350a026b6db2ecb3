// Work that survives the host: with Debian's yt-dlp on a throttled loopback site that honours byte ranges,
// downloads and a batch go on after the host is killed or quit, a paused download continues after a restart,
// and a failed download runs again on retry.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "app/host.h"
#include "core/event_hub.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"
#include "tests/single_convert/loopback_media_site.h"
#include "tests/support/eventually.h"
#include "tests/support/headless_host.h"
#include "tests/support/test_home.h"
#include "tests/support/zip_reading.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HeadlessHost;
using testing::invoke_host;

// Reads the file whole and in binary, so comparisons are byte for byte. A file that cannot be
// opened gives an empty string, which makes a missing download differ from its source instead of
// throwing.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A WebM of Opus noise of about `seconds` * 52 KB, each seed its own bytes.
fs::path make_noise_webm(const fs::path& file, int seconds, int seed) {
  // Throws on failure because gtest's fatal assertions need a function that returns void; an
  // exception out of the test body fails the test all the same.
  auto made = run_blocking(ToolRequest{"ffmpeg",
                                       {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                        "anoisesrc=d=" + std::to_string(seconds) + ":seed=" + std::to_string(seed),
                                        "-ac", "2", "-ar", "48000", "-c:a", "libopus", "-b:a", "480k", file.string()},
                                       {}});
  if (!made || !made->success()) throw std::runtime_error("ffmpeg could not make " + file.string());
  return file;
}

// A home with Debian's yt-dlp and ffmpeg in its tool folder and a throttled site of WebM files.
struct Fixture {
  // Declaration order matters: site_root is built from home, and as members go in reverse order,
  // the site ends before the home it serves from.
  testing::TestHome home;
  fs::path site_root = home.root() / "site";
  std::unique_ptr<testing::LoopbackMediaSite> site;
  std::map<std::string, fs::path> sources;  // name without extension -> file the site serves

  Fixture() {
    fs::path tools = home.tool_folder();
    // A plain text file under the tool's name, not a program; the other tools are links to the
    // system's own.
    std::ofstream(tools / "aria2c") << "present";
    fs::create_symlink("/usr/bin/ffmpeg", tools / "ffmpeg");
    fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
    testing::install_system_ytdlp_adapter(tools);
    fs::create_directories(site_root);
    // Built here rather than in the member list because its folder has to be created first.
    site = std::make_unique<testing::LoopbackMediaSite>(site_root);
    // Slows the transfers so that a kill or a pause can land in the middle of one.
    site->throttle(1'000'000);
  }

  // Registers the file under its bare name, for total_size() and the later byte comparison, and
  // returns its link. A repeated name overwrites both the file and its entry.
  std::string add(const std::string& name, int seconds, int seed) {
    sources[name] = make_noise_webm(site_root / (name + ".webm"), seconds, seed);
    return site->url(name + ".webm");
  }

  std::uint64_t total_size() const {
    std::uint64_t total = 0;
    for (const auto& [name, file] : sources) total += fs::file_size(file);
    return total;
  }

  // Parsing without exceptions turns a missing or half-written file into a discarded value, for
  // which is_array() is false, so a test can look before the host has written anything.
  json queue() const { return json::parse(std::ifstream(home.data_folder() / "queue.json"), nullptr, false); }
  json history() const { return json::parse(std::ifstream(home.data_folder() / "history.json"), nullptr, false); }

  // Partial downloads and work folders anywhere the host writes.
  std::vector<std::string> leftovers() const {
    // Matches on names alone and descends into matching folders too, so a work folder and a .part
    // inside it count as two. A root that is missing or cannot be read adds nothing.
    std::vector<std::string> found;
    for (const fs::path& root : {home.downloads(), home.temp()}) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".part") || name.find(".part-Frag") != std::string::npos || name.starts_with("vantorix_") ||
            name.starts_with("download_"))
          found.push_back(it->path().string());
      }
    }
    return found;
  }
};

// Starts a job's command without waiting for its reply (the host may be ended before it comes).
std::future<json> start(const HeadlessHost& host, const std::string& command, json args) {
  // Port and token are copied so that the task never touches the host object, which may be gone
  // before the call returns. Keep the returned future: the destructor of one from std::async
  // blocks until its task ends, so dropping it would turn this into a waiting call.
  return std::async(std::launch::async, [port = host.port(), token = host.token(), command, args] {
    return invoke_host(port, token, command, args, 600);
  });
}

// A reply without "ok" reads as an empty list, so a poll that waits for some job simply goes round
// again.
json live_jobs(const HeadlessHost& host) {
  json envelope = invoke_host(host, "get_jobs");
  return envelope.is_object() && envelope.contains("ok") ? envelope["ok"] : json::array();
}

// Entries of a batch carry a parent and are passed over. Jobs beyond `ids` do no harm, as this is
// a subset test; std::includes needs both ranges sorted, which std::set provides.
bool lists_top_level(const json& jobs, const std::set<std::string>& ids) {
  std::set<std::string> seen;
  for (const auto& job : jobs)
    if (job["parent"].is_null()) seen.insert(job["id"].get<std::string>());
  return std::includes(seen.begin(), seen.end(), ids.begin(), ids.end());
}

// Waits for the process to end, so that the next host does not start beside it. The fatal
// assertion leaves only this helper, not the test that called it.
void kill_host(HeadlessHost& host, int signal) {
  ::kill(host.pid(), signal);
  ASSERT_TRUE(host.wait_exit(60).has_value()) << "the host did not end";
}

// Waits (bounded by minutes, not asserted on) until the host runs no job any more.
bool all_jobs_end(const HeadlessHost& host, int minutes = 4) {
  // With 4 minutes this makes 4 * 600 = 2400 rounds of 100 ms, or 240 s, plus the time the
  // get_jobs calls take.
  for (int i = 0; i < minutes * 600; ++i) {
    if (live_jobs(host).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The archive a batch produced, read whole, by entry name.
std::map<std::string, std::string> archive_entries(const fs::path& archive) {
  // Entries of the same name collapse into the last one, so the map's size counts distinct names.
  std::map<std::string, std::string> entries;
  for (auto& entry : testing::read_zip(archive)) entries[entry.name] = std::move(entry.content);
  return entries;
}

// The first host takes three single downloads and a batch of six and is killed; up to nine more
// take over the kept queue and are killed in turn; a last one runs undisturbed to the end. Only
// then are history, files, traffic and leftovers checked.
TEST(ResumedJobs, DownloadsAndABatchSurviveTenKillsAndContinueFromTheirPartialData) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  Fixture f;
  std::vector<std::string> singles, entries;
  // Sized so that what a kill loses (the data in flight, at most about a second's worth) stays small beside them.
  for (int i = 0; i < 3; ++i) singles.push_back(f.add("single" + std::to_string(i), 180, 10 + i));
  // Every file has its own seed (10 to 12, 20 to 25), so content saved under the wrong name shows
  // up in the comparison.
  for (int i = 0; i < 6; ++i) entries.push_back(f.add("entry" + std::to_string(i), 90, 20 + i));

  // Each kill comes while data flows: once some job reports downloaded bytes, after a moment of its own.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment(100, 1500);
  // The lambda reads const json, where operator[] on an absent key is undefined, so each job
  // record must carry "stage" and "bytes"; the number check covers a size not known yet.
  auto downloading = [](const json& jobs) {
    return std::any_of(jobs.begin(), jobs.end(), [](const json& job) {
      return job["stage"] == "downloading" && job["bytes"].is_number() && job["bytes"] > 0;
    });
  };
  // Declared outside the host's scope because these calls may outlast the host object.
  std::vector<std::future<json>> replies;
  {
    HeadlessHost host;
    for (int i = 0; i < 3; ++i)
      replies.push_back(start(
          host, "download_media_stream",
          {{"url", singles[i]}, {"format", "webm"}, {"isTemp", false}, {"jobId", "single-" + std::to_string(i)}}));
    replies.push_back(start(host, "download_multiple_media_async",
                            {{"urls", entries}, {"format", "webm"}, {"archiveName", "kept"}, {"jobId", "batch"}}));
    // All four must be listed before the kill: a job the host had not yet taken up could not be in
    // its queue, and the history check below expects every id.
    ASSERT_TRUE(testing::eventually([&] {
      return lists_top_level(live_jobs(host), {"single-0", "single-1", "single-2", "batch"});
    }));
    ASSERT_TRUE(testing::eventually([&] { return downloading(live_jobs(host)); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    kill_host(host, SIGKILL);
  }
  // wait() and not get(): the calls were cut off by the kill, so their results do not matter, and
  // get() would rethrow an exception from them.
  for (auto& reply : replies) reply.wait();

  // Nine more kills, each after the restarted host took the jobs over and data flows again.
  int kills = 1;
  for (int round = 0; round < 9; ++round) {
    if (f.queue()["jobs"].empty()) break;  // everything has ended already
    HeadlessHost host;
    json jobs;
    // The check for an empty list is needed because all_of is true on one, which would pass before
    // any job was taken over.
    EXPECT_TRUE(testing::eventually([&] {
      jobs = live_jobs(host);
      return !jobs.empty() &&
             std::all_of(jobs.begin(), jobs.end(), [](const json& job) { return job.value("resumed", false); });
    })) << "round "
        << round << ": " << jobs.dump();
    // An empty list also ends the wait, so a round whose jobs finish first does not run into the
    // time limit. If neither happens in time, the round passes without a counted kill.
    if (!testing::eventually([&] { return downloading(live_jobs(host)) || live_jobs(host).empty(); })) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));
    kill_host(host, SIGKILL);
    ++kills;
  }
  std::cout << kills << " kills while downloading\n";

  {
    HeadlessHost host;
    ASSERT_TRUE(all_jobs_end(host)) << live_jobs(host).dump();
  }

  // Each job ended once, with its file.
  json history = f.history();
  ASSERT_TRUE(history.is_array()) << history.dump();
  // A multiset, so that a job recorded twice fails the comparison; a set would hide it. The batch
  // counts as one record, without its entries.
  std::multiset<std::string> ended;
  for (const auto& entry : history) {
    ended.insert(entry["id"].get<std::string>());
    EXPECT_EQ(entry["outcome"], "done") << entry.dump();
  }
  EXPECT_EQ(ended, (std::multiset<std::string>{"batch", "single-0", "single-1", "single-2"}));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "single" + std::to_string(i);
    EXPECT_EQ(contents(f.home.downloads() / (name + ".webm")), contents(f.sources[name])) << name;
  }
  auto archive = archive_entries(f.home.downloads() / "kept.zip");
  ASSERT_EQ(archive.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    const std::string name = "entry" + std::to_string(i);
    ASSERT_TRUE(archive.contains(name + ".webm")) << name;
    EXPECT_EQ(archive[name + ".webm"], contents(f.sources[name])) << name;
  }

  // The downloads went on from their partial data rather than starting over.
  EXPECT_GT(f.site->partial_answers(), 0u) << "no download continued from its partial data";
  std::cout << "bytes sent: " << f.site->bytes_sent() << " for " << f.total_size() << " bytes of files, "
            << f.site->partial_answers() << " continued\n";
  // By the estimate of 52 KB a second the files come to 3 * 180 * 52 + 6 * 90 * 52 = 56160 KB. The
  // factor 1.3 leaves about 16.8 MB for repeats, or some 1.7 MB for each of ten kills.
  EXPECT_LE(static_cast<double>(f.site->bytes_sent()), 1.3 * static_cast<double>(f.total_size()))
      << f.site->bytes_sent() << " bytes sent for " << f.total_size();
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
  EXPECT_EQ(f.queue()["jobs"], json::array());
}

// Ends the host with SIGTERM while two entries have not begun, so the next host has to start those
// as well as finish the others.
TEST(ResumedJobs, AQuitBatchRunsItsQueuedEntriesAfterTheStartAndIsRecordedOnce) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  Fixture f;
  std::vector<std::string> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(f.add("entry" + std::to_string(i), 20, 40 + i));
  {
    HeadlessHost host;
    auto reply = start(host, "download_multiple_media_async",
                       {{"urls", entries}, {"format", "webm"}, {"archiveName", "quit"}, {"jobId", "batch"}});
    // Four entries run, two wait for a place.
    ASSERT_TRUE(testing::eventually([&] {
      int queued = 0;
      for (const auto& job : live_jobs(host))
        if (job["parent"] == "batch" && job["stage"] == "queued") ++queued;
      return queued == 2;
    }));
    kill_host(host, SIGTERM);
    reply.wait();
  }
  // The batch is kept as a single job; its entries are not jobs of their own in the queue but come
  // back from the urls in its arguments, compared here in order.
  json kept = f.queue();
  ASSERT_EQ(kept["jobs"].size(), 1u) << kept.dump();
  EXPECT_EQ(kept["jobs"][0]["id"], "batch");
  EXPECT_EQ(kept["jobs"][0]["command"], "download_multiple_media_async");
  EXPECT_EQ(kept["jobs"][0]["args"]["urls"], json(entries));
  // Passes for a history file that does not exist as well as for an empty one.
  EXPECT_FALSE(f.history().is_array() && !f.history().empty()) << "a quit is no end: " << f.history().dump();

  HeadlessHost host;
  // The host takes its kept jobs up once its listener runs: the first answer may come just before that.
  json jobs;
  ASSERT_TRUE(testing::eventually([&] {
    jobs = live_jobs(host);
    return !jobs.empty();
  }));
  EXPECT_EQ(jobs[0]["id"], "batch");
  EXPECT_EQ(jobs[0]["resumed"], true);
  // Has to follow the wait for a listed job: all_jobs_end returns true at the first empty list,
  // which here could be the one from before the batch was taken up.
  ASSERT_TRUE(all_jobs_end(host)) << live_jobs(host).dump();
  json history = f.history();
  ASSERT_EQ(history.size(), 1u) << history.dump();
  EXPECT_EQ(history[0]["id"], "batch");
  EXPECT_EQ(history[0]["outcome"], "done");
  EXPECT_EQ(archive_entries(f.home.downloads() / "quit.zip").size(), 6u);
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
}

TEST(ResumedJobs, APausedDownloadStaysPausedAcrossARestartAndCompletesOnResume) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  Fixture f;
  // About 60 * 52 = 3120 KB, so the pause after 300000 bytes comes at roughly a tenth and leaves
  // most of the file to fetch after the restart.
  const std::string link = f.add("paused", 60, 7);
  {
    HeadlessHost host;
    auto reply =
        start(host, "download_media_stream", {{"url", link}, {"format", "webm"}, {"isTemp", false}, {"jobId", "slow"}});
    ASSERT_TRUE(testing::eventually([&] {
      for (const auto& job : live_jobs(host))
        if (job["id"] == "slow" && job["stage"] == "downloading" && job["bytes"].is_number() && job["bytes"] > 300000)
          return true;
      return false;
    }));
    EXPECT_EQ(invoke_host(host, "pause_job", {{"id", "slow"}}), json({{"ok", nullptr}}));
    // Polled because the reply to pause_job need not mean that the stage has changed already.
    ASSERT_TRUE(testing::eventually([&] {
      json jobs = live_jobs(host);
      return jobs.size() == 1 && jobs[0]["stage"] == "paused";
    }));
    // A paused job holds no tool: its slot is free and its partial data stays.
    EXPECT_EQ(f.leftovers().size(), 2u) << "its work folder and its .part";
    kill_host(host, SIGTERM);
    reply.wait();
  }
  EXPECT_EQ(f.queue()["jobs"][0]["paused"], true);
  // Read after the first host has ended, so that any growth by the check below would come from the
  // restarted one.
  const std::uint64_t before_resume = f.site->bytes_sent();

  HeadlessHost host;
  ASSERT_TRUE(testing::eventually([&] {
    json jobs = live_jobs(host);
    return jobs.size() == 1 && jobs[0]["stage"] == "paused" && jobs[0]["resumed"] == true;
  })) << live_jobs(host).dump();
  EXPECT_EQ(f.site->bytes_sent(), before_resume) << "nothing is fetched while paused";
  EXPECT_EQ(invoke_host(host, "resume_job", {{"id", "slow"}}), json({{"ok", nullptr}}));
  // A paused job stays in the list, so this can only succeed once the resumed download has really
  // ended.
  ASSERT_TRUE(all_jobs_end(host));
  EXPECT_EQ(contents(f.home.downloads() / "paused.webm"), contents(f.sources["paused"]));
  EXPECT_LE(static_cast<double>(f.site->bytes_sent()), 1.3 * static_cast<double>(f.total_size()));
  EXPECT_EQ(f.leftovers(), std::vector<std::string>{});
}

TEST(ResumedJobs, RetryRunsAFailedDownloadAgainOnceTheSiteServesIt) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  Fixture f;
  f.site->throttle(0);
  // Made outside the site's folder, so the link leads to nothing until the file is copied in
  // below.
  const fs::path later = f.home.root() / "later.webm";
  make_noise_webm(later, 2, 3);
  const std::string link = f.site->url("later.webm");
  HeadlessHost host;
  // Called directly and not through start(): the failure must have been answered before a retry
  // makes sense.
  json failed = invoke_host(host, "download_media_stream",
                            {{"url", link}, {"format", "webm"}, {"isTemp", false}, {"jobId", "first"}}, 120);
  ASSERT_TRUE(failed.contains("error")) << failed.dump();

  fs::copy_file(later, f.site_root / "later.webm");
  EXPECT_TRUE(invoke_host(host, "retry_job", {{"id", "unknown"}}).contains("error"));
  EXPECT_TRUE(invoke_host(host, "retry_job", {{"id", "first"}, {"cookiesFromBrowser", "netscape"}}).contains("error"))
      << "an unknown browser is refused";
  json retried = invoke_host(host, "retry_job", {{"id", "first"}});
  ASSERT_TRUE(retried.contains("ok") && retried["ok"]["id"].is_string()) << retried.dump();
  const std::string id = retried["ok"]["id"];
  // A retry is a new job with its own id; the failed one keeps its record.
  EXPECT_NE(id, "first");
  // The reply to retry_job brings only the id, so the end of the download is awaited through the
  // history, which lists the newest record first: the retry at 0, "first" at 1.
  ASSERT_TRUE(testing::eventually([&] {
    json history = f.history();
    return history.is_array() && !history.empty() && history[0]["id"] == id;
  }));
  json history = f.history();
  EXPECT_EQ(history[0]["outcome"], "done") << history.dump();
  EXPECT_EQ(history[1]["id"], "first");
  EXPECT_EQ(contents(f.home.downloads() / "later.webm"), contents(later));
}

// Runs the host's runtime inside the test process instead of as a separate host, so that it can
// subscribe to the events before any kept job is taken up.
TEST(ResumedJobs, AKeptConversionWhoseFileIsGoneFailsWithItsExplainedReason) {
  testing::TestHome home;
  const fs::path gone = home.root() / "gone.wav";
  fs::create_directories(home.data_folder());
  // What a host that no longer runs (pid 1 started at another moment) kept of its conversion.
  std::ofstream(home.data_folder() / "queue.json")
      << json{{"jobs",
               {{{"id", "job-3"},
                 {"owner", "plenatrix-owner 1 1\n"},
                 {"command", "download_media_stream"},
                 {"kind", "convert"},
                 {"title", "gone.wav"},
                 {"source", gone.string()},
                 {"stage", "converting"},
                 {"args", {{"url", gone.string()}, {"format", "mp3"}, {"isTemp", false}}}}}}}
             .dump();
  HostRuntime runtime(make_headless_shell({}), 0, QueueKeeping::kept);
  // Guards `records`, since events may be delivered on a thread other than the test's.
  std::mutex mutex;
  std::vector<json> records;
  // Subscribed before resume_kept_jobs(), or the opening "resumed" record checked below could be
  // missed.
  int subscription = runtime.events().subscribe([&](const std::shared_ptr<const std::string>& message) {
    auto event = json::parse(*message, nullptr, false);
    std::lock_guard lock(mutex);
    if (event.is_object() && event.value("event", "") == "job-progress") records.push_back(event["payload"]);
  });
  EXPECT_EQ(runtime.resume_kept_jobs(), 1u);
  // Returns a copy made under the lock. Before the first record it is an empty object, whose stage
  // reads as "" and keeps the poll going.
  auto last = [&] {
    std::lock_guard lock(mutex);
    return records.empty() ? json::object() : records.back();
  };
  ASSERT_TRUE(testing::eventually([&] { return last().value("stage", "") == "failed"; })) << last().dump();
  // The callback refers to `mutex` and `records`, which are destroyed before `runtime` because
  // they were declared after it, so it must be removed before the test ends. It is removed before
  // the lock is taken, as the callback needs that lock too.
  runtime.events().unsubscribe(subscription);
  std::lock_guard lock(mutex);
  EXPECT_EQ(records.front()["stage"], "resumed");
  // Every progress record has to keep the id and kind from the queue file, including those sent
  // before the failure.
  for (const auto& record : records) {
    EXPECT_EQ(record["id"], "job-3");
    EXPECT_EQ(record["kind"], "convert");
    EXPECT_EQ(record["resumed"], true);
  }
  EXPECT_EQ(records.back()["reason"], "file_not_found") << records.back().dump();
  // A failed job leaves the queue, so the next start does not take it up again.
  EXPECT_EQ(json::parse(std::ifstream(home.data_folder() / "queue.json"))["jobs"], json::array());
}

}  // namespace
}  // namespace plenatrix

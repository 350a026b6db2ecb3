// Watching and cancelling real work through the host: a throttled download from a loopback site with Debian's
// yt-dlp reports its percent, speed and ETA; an ffmpeg conversion reports its percent; cancelling one job leaves
// the other to finish and removes what the cancelled one was writing; a cancelled batch stops every entry.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <future>
#include <mutex>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"
#include "tests/single_convert/loopback_media_site.h"
#include "tests/support/eventually.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Runs download, conversion and batch commands through a HostRuntime and judges them by the events
// they emit as well as by their replies. JobHost records the events as they arrive; commands can
// be started as futures, so a test can watch progress, cancel, and then collect the reply. The
// fixture prepares the tools and a folder of media. Download tests fill that folder, put a
// throttled LoopbackMediaSite over it and only then create the host, so the site outlives the host
// when the test ends.
struct Seen {
  json payload;
  Clock::time_point at;
};

// Owns a runtime and the record of its events. The query methods return copies made under the
// lock, so a test can walk a result while further events are being added.
class JobHost {
 public:
  JobHost() {
    subscription_ = runtime_.events().subscribe([this](const std::shared_ptr<const std::string>& frame) {
      // Parsing happens before the lock is taken, so a reading test waits for no more than the
      // push.
      auto message = json::parse(*frame);
      std::lock_guard lock(mutex_);
      if (message.at("event") == "job-progress") events_.push_back({message.at("payload"), Clock::now()});
      if (message.at("event") == "batch-result") batch_results_.push_back(message.at("payload"));
    });
  }
  // runtime_ is declared first and therefore destroyed last, after the mutex and the lists that
  // the callback uses. Without unsubscribing here, an event sent during teardown could reach them
  // when they are gone.
  ~JobHost() { runtime_.events().unsubscribe(subscription_); }

  // The command runs on the runtime's executor while the caller keeps the future. An exception
  // that leaves the coroutine is rethrown by get().
  std::future<Reply> start(const std::string& name, json args) {
    return boost::asio::co_spawn(runtime_.context().executor, invoke(runtime_.context(), name, std::move(args)),
                                 boost::asio::use_future);
  }
  // Blocks until the command has replied; a job begun with start() keeps running meanwhile, which
  // is how cancel_job is sent.
  Reply call(const std::string& name, json args) { return start(name, std::move(args)).get(); }

  // Arrival order is kept, so front() is the job's first event and back() its latest.
  std::vector<Seen> of(const std::string& id) {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& seen : events_)
      if (seen.payload.at("id") == id) out.push_back(seen);
    return out;
  }
  // at() throws on a missing key, so this relies on `parent` being present in every recorded
  // progress event, also for jobs that belong to no batch.
  std::vector<json> children_of(const std::string& parent) {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (const auto& seen : events_)
      if (seen.payload.at("parent") == parent) out.push_back(seen.payload);
    return out;
  }
  // The last event of a job, or null.
  json last(const std::string& id) {
    // of() takes the lock itself; holding it here as well would deadlock, as std::mutex is not
    // recursive.
    auto events = of(id);
    return events.empty() ? json(nullptr) : events.back().payload;
  }
  std::vector<json> batch_results() {
    std::lock_guard lock(mutex_);
    return batch_results_;
  }

 private:
  HostRuntime runtime_{make_headless_shell({})};
  int subscription_ = 0;
  std::mutex mutex_;
  std::vector<Seen> events_;
  std::vector<json> batch_results_;
};

json download_args(const std::string& url, const std::string& id, const std::string& format = "mp3") {
  return json{{"url", url},          {"format", format}, {"isTemp", false}, {"rangeStart", nullptr},
              {"rangeEnd", nullptr}, {"jobId", id}};
}

bool is_final(const json& event) {
  return event.is_object() &&
         (event.at("stage") == "done" || event.at("stage") == "failed" || event.at("stage") == "cancelled");
}

// The regular files below `folder`.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  // With the error_code overloads a missing folder gives an empty list. A file that vanishes
  // during the walk is skipped, because increment(ec) sets ec anew before the loop tests it.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file(ec)) files.push_back(it->path());
  return files;
}

class JobProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
    const fs::path tools = home_.tool_folder();
    testing::install_real_tools(tools);
    site_root_ = home_.root() / "site";
    fs::create_directories(site_root_);
  }

  // A WAV of `seconds` of stereo noise (about 192 kB a second), served by the site as `name`.
  void serve_noise(const std::string& name, int seconds) {
    // run_blocking returns after ffmpeg has ended, so the site never serves a half-written file.
    // The size follows from the format: 48,000 samples x 2 channels x 2 bytes is 192,000 bytes a
    // second, so 30 seconds make 5.76 MB.
    auto made = run_blocking(ToolRequest{"ffmpeg",
                                         {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "anoisesrc=d=" + std::to_string(seconds) + ":a=0.3", "-ac", "2", "-ar",
                                          "48000", "-c:a", "pcm_s16le", (site_root_ / name).string()},
                                         {}});
    ASSERT_TRUE(made.ok() && made->success());
  }

  testing::TestHome home_;
  fs::path site_root_;
};

TEST_F(JobProgress, AThrottledDownloadReportsPercentSpeedAndEta) {
  serve_noise("noise.wav", 30);  // 5.8 MB at 1 MB/s: about six seconds
  testing::LoopbackMediaSite site(site_root_);
  site.throttle(1'000'000);
  JobHost host;
  const auto started = Clock::now();
  auto reply = host.call("download_media_stream", download_args(site.url("noise.wav"), "watched"));
  const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_TRUE(reply.ok()) << reply.error();
  const std::string path = reply->get<std::string>();
  EXPECT_TRUE(fs::path(path).is_absolute());
  EXPECT_TRUE(fs::exists(path));

  auto events = host.of("watched");
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().payload.at("stage"), "queued");
  EXPECT_EQ(events.front().payload.at("kind"), "download");
  EXPECT_EQ(events.front().payload.at("source"), site.url("noise.wav"));
  const json& final_event = events.back().payload;
  EXPECT_EQ(final_event.at("stage"), "done");
  EXPECT_EQ(final_event.at("path"), path);

  // Starting below zero lets a first report of 0 percent pass the check that the percent never
  // falls.
  double last_percent = -1;
  int in_between = 0;
  bool with_speed_and_eta = false;
  for (const auto& seen : events) {
    const json& event = seen.payload;
    // The conversion into MP3 can report percents of its own, so only download events are compared
    // with each other.
    if (event.at("stage") != "downloading" || event.at("percent").is_null()) continue;
    double percent = event.at("percent").get<double>();
    EXPECT_GE(percent, last_percent);
    last_percent = percent;
    if (percent > 0 && percent < 100) ++in_between;
    // One single event has to carry all of these values; a speed in one and an ETA in another
    // would not do.
    if (event.at("speed").is_number() && event.at("speed").get<double>() > 0 && event.at("eta").is_number() &&
        event.at("totalBytes").is_number() && event.at("bytes").is_number())
      with_speed_and_eta = true;
  }
  // Six seconds at up to four events a second allow some twenty reports, so three is a low bar
  // that a slow machine can still clear.
  EXPECT_GE(in_between, 3);
  EXPECT_TRUE(with_speed_and_eta);
  EXPECT_NEAR(last_percent, 100.0, 1e-9);
  // About four events a second at most: the stage changes come on top.
  int stage_changes = 0;
  for (std::size_t i = 1; i < events.size(); ++i)
    stage_changes += events[i].payload.at("stage") != events[i - 1].payload.at("stage") ? 1 : 0;
  // The allowance grows with the measured time. A run of 6 seconds with 3 stage changes may send 4
  // x 6 + 3 + 2 = 29 events; the 2 leaves room for the first event, which is not counted as a
  // change.
  EXPECT_LE(static_cast<double>(events.size()), 4.0 * elapsed + stage_changes + 2);
}

// A page whose medium is titled: the row (while it downloads and at its end) and Recent name the medium, not the
// link, though yt-dlp runs quietly ("--print") and names no destination.
TEST_F(JobProgress, ADownloadsRecordsAndRecentCarryTheMediasTitleNotTheLink) {
  serve_noise("noise.wav", 4);  // 770 kB at 300 kB/s: a few progress lines
  std::ofstream(site_root_ / "watch.html")
      << "<!DOCTYPE html><html><head><title>Evening Song</title><meta property=\"og:title\" content=\"Evening Song\">"
         "<meta property=\"og:video\" content=\"noise.wav\"></head><body></body></html>";
  testing::LoopbackMediaSite site(site_root_);
  site.throttle(300'000);
  JobHost host;
  const std::string link = site.url("watch.html");
  auto reply = host.call("download_media_stream", download_args(link, "titled"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(fs::path(reply->get<std::string>()).filename(), "Evening Song.mp3");

  auto events = host.of("titled");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload.at("title"), link);
  const json& final_event = events.back().payload;
  EXPECT_EQ(final_event.at("stage"), "done");
  EXPECT_EQ(final_event.at("title"), "Evening Song");
  EXPECT_EQ(final_event.at("source"), link);
  bool titled_while_downloading = false;
  for (const auto& seen : events)
    titled_while_downloading = titled_while_downloading || (seen.payload.at("stage") == "downloading" &&
                                                            seen.payload.at("title") == "Evening Song");
  EXPECT_TRUE(titled_while_downloading);

  auto history = host.call("get_history", json::object());
  ASSERT_TRUE(history.ok()) << history.error();
  json entry;
  for (const auto& item : *history)
    if (item.at("id") == "titled") entry = item;
  ASSERT_TRUE(entry.is_object()) << history->dump();
  EXPECT_EQ(entry.at("title"), "Evening Song");
  EXPECT_EQ(entry.at("source"), link);
}

TEST_F(JobProgress, ALocalConversionReportsPercentAgainstTheInputsDuration) {
  // Five minutes of video re-encoded take ffmpeg a few seconds even on many idle cores: several statistics lines
  // (two minutes took it under a second there, too few for the event interval).
  const fs::path input = testing::make_tone(home_.root() / "two minutes.mp4", 300, true);
  JobHost host;
  auto reply = host.call("download_media_stream", download_args(input.string(), "local", "mkv"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  auto events = host.of("local");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload.at("kind"), "convert");
  EXPECT_EQ(events.front().payload.at("title"), "two minutes.mp4");
  double last_percent = -1;
  int in_between = 0;
  bool with_eta = false;
  for (const auto& seen : events) {
    const json& event = seen.payload;
    if (event.at("stage") != "converting" || !event.at("percent").is_number()) continue;
    double percent = event.at("percent").get<double>();
    EXPECT_GE(percent, last_percent);
    last_percent = percent;
    if (percent > 0 && percent < 100) ++in_between;
    with_eta = with_eta || event.at("eta").is_number();
  }
  EXPECT_GE(in_between, 2);
  EXPECT_TRUE(with_eta);
  EXPECT_EQ(events.back().payload.at("stage"), "done");
  EXPECT_EQ(events.back().payload.at("path"), reply->get<std::string>());
}

TEST_F(JobProgress, CancellingOneOfTwoDownloadsLeavesTheOtherAndRemovesItsPartialFile) {
  serve_noise("first.wav", 30);
  serve_noise("second.wav", 12);
  testing::LoopbackMediaSite site(site_root_);
  site.throttle(1'000'000);
  JobHost host;
  // The site throttles each response separately, so the two downloads do not slow each other:
  // first.wav needs about 5.8 seconds and second.wav about 2.3. The job to be cancelled is the
  // longer one and is still running when both have passed 5 percent.
  auto first = host.start("download_media_stream", download_args(site.url("first.wav"), "first", "wav"));
  auto second = host.start("download_media_stream", download_args(site.url("second.wav"), "second", "wav"));
  auto downloading = [&](const std::string& id) {
    // Looks through all events, not just the latest, so the answer stays true after a job has
    // moved on to another stage. Five percent of first.wav is about 288 kB, enough for a partial
    // file to exist.
    for (const auto& seen : host.of(id))
      if (seen.payload.at("stage") == "downloading" && seen.payload.at("percent").is_number() &&
          seen.payload.at("percent").get<double>() > 5)
        return true;
    return false;
  };
  ASSERT_TRUE(testing::eventually([&] { return downloading("first") && downloading("second"); }));
  // The partial download is there before the cancel.
  auto partial = [&] {
    // Matched by a part of the name anywhere below the temporary folder, so the test does not
    // depend on the exact name or folder of the partial file.
    for (const auto& file : files_in(home_.temp()))
      if (file.filename().string().find("first") != std::string::npos) return true;
    return false;
  };
  // Without this check the later EXPECT_FALSE(partial()) would also pass if nothing had ever been
  // written.
  ASSERT_TRUE(partial());

  ASSERT_TRUE(host.call("cancel_job", json{{"id", "first"}}).ok());
  // The reply to cancel_job does not stand for the end of the download; the job's own future does.
  auto cancelled = first.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.code(), ErrorCode::Cancelled);
  EXPECT_EQ(cancelled.error(), "Cancelled");
  EXPECT_EQ(host.last("first").at("stage"), "cancelled");
  // Checked once, without waiting: the partial file has to be gone by the time the cancelled reply
  // is delivered.
  EXPECT_FALSE(partial());

  auto finished = second.get();
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ(host.last("second").at("stage"), "done");
  EXPECT_TRUE(fs::exists(finished->get<std::string>()));
  std::vector<fs::path> downloads = files_in(home_.downloads());
  // Exactly one file, the second job's, so the cancelled job has put nothing among the downloads.
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0], fs::path(finished->get<std::string>()));
  // Cancelling a job that is over is no error.
  EXPECT_TRUE(host.call("cancel_job", json{{"id", "first"}}).ok());
}

// yt-dlp fetches a stream of pieces several at once; pieces already complete wait, closed, for an earlier one
// still coming. Cancelling then leaves nothing of the download: neither those pieces nor what was being written.
TEST_F(JobProgress, CancellingADownloadInPiecesLeavesNoneOfItsPieces) {
  // An HLS playlist of one long piece and seven short ones.
  auto piece = [&](const std::string& name, int seconds, const std::string& rate) {
    auto made = run_blocking(ToolRequest{"ffmpeg",
                                         {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "anoisesrc=d=" + std::to_string(seconds) + ":a=0.3", "-c:a", "aac", "-b:a",
                                          rate, "-f", "mpegts", (site_root_ / name).string()},
                                         {}});
    ASSERT_TRUE(made.ok() && made->success());
  };
  // In HLS the target duration may not be below the longest piece, here 20 seconds.
  std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:20\n#EXT-X-MEDIA-SEQUENCE:0\n";
  // The long piece must be listed first. Pieces are joined in order, so short ones ahead of it
  // could be joined and removed early, and seven would never be waiting together.
  piece("long.ts", 20, "320k");
  playlist += "#EXTINF:20.0,\nlong.ts\n";
  for (int i = 1; i <= 7; ++i) {
    piece("short" + std::to_string(i) + ".ts", 1, "128k");
    playlist += "#EXTINF:1.0,\nshort" + std::to_string(i) + ".ts\n";
  }
  // The end marker makes this a finished recording; without it the playlist would count as live
  // and a reader would keep asking for more pieces.
  std::ofstream(site_root_ / "pieces.m3u8") << playlist << "#EXT-X-ENDLIST\n";
  testing::LoopbackMediaSite site(site_root_);
  // By nominal bit rate the long piece is 320,000 x 20 / 8 = 800 kB, about 16 seconds at this
  // rate, while a short one is 16 kB and takes a third of a second. That gap gives the test time
  // to cancel.
  site.throttle(50'000);
  JobHost host;
  auto download = host.start("download_media_stream", download_args(site.url("pieces.m3u8"), "pieces"));

  // The seven short pieces are complete (no ".part" of their own any more) while the long one still comes.
  auto complete_pieces = [&] {
    int count = 0;
    for (const auto& file : files_in(home_.temp())) {
      const std::string name = file.filename().string();
      auto at = name.rfind("-Frag");
      // "-Frag" has five characters, so the search starts at the piece number and finds nothing if
      // only digits follow. A name ending in -Frag3 counts as 1; one ending in -Frag3.part counts
      // as 0 because of the dot.
      count += at != std::string::npos && name.find_first_not_of("0123456789", at + 5) == std::string::npos;
    }
    return count;
  };
  ASSERT_TRUE(testing::eventually([&] { return complete_pieces() == 7; })) << complete_pieces();

  ASSERT_TRUE(host.call("cancel_job", json{{"id", "pieces"}}).ok());
  auto cancelled = download.get();
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.code(), ErrorCode::Cancelled);
  EXPECT_EQ(files_in(home_.temp()), std::vector<fs::path>{});
  EXPECT_EQ(files_in(home_.downloads()), std::vector<fs::path>{});
  // Nor a folder of the job's own.
  std::vector<fs::path> folders;
  // files_in passes over empty folders, so they are looked for separately. This iterator throws if
  // VantorixTemp itself is missing: the shared folder has to survive the cancel.
  for (const auto& entry : fs::directory_iterator(home_.temp() / "VantorixTemp")) folders.push_back(entry.path());
  EXPECT_EQ(folders, std::vector<fs::path>{});
}

TEST_F(JobProgress, CancellingABatchOfTenStopsEveryEntryAndLeavesNothing) {
  std::vector<std::string> links;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "n" + std::to_string(i) + ".wav";
    serve_noise(name, 10);
    links.push_back(site_root_.string());  // replaced below once the site runs
  }
  testing::LoopbackMediaSite site(site_root_);
  // Ten seconds of noise are 1.92 MB, so each entry downloads for about 3.8 seconds, long enough
  // for several to overlap.
  site.throttle(500'000);
  // The system picks the port when the site is constructed, so the real links cannot be built any
  // earlier.
  for (int i = 0; i < 10; ++i) links[i] = site.url("n" + std::to_string(i) + ".wav");
  JobHost host;
  // The batch's jobId is what its entries carry as `parent`, and it is also the id that cancels
  // them all.
  auto batch = host.start("download_multiple_media_async",
                          json{{"urls", links}, {"format", "mp3"}, {"archiveName", "ten"}, {"jobId", "ten"}});

  // Never more than four entries past "queued" at once; wait until four are downloading.
  auto active = [&] {
    std::map<std::string, std::string> stages;
    // Later events overwrite earlier ones, which leaves the latest stage of each entry.
    for (const auto& event : host.children_of("ten")) stages[event.at("id")] = event.at("stage");
    int count = 0;
    for (const auto& [id, stage] : stages)
      count += (stage != "queued" && stage != "cancelled" && stage != "failed" && stage != "done") ? 1 : 0;
    return count;
  };
  int most = 0;
  ASSERT_TRUE(testing::eventually([&] {
    // Keeps the highest count of all polls. If a poll saw five entries active, `most` would be 5
    // and the equality below would fail.
    most = std::max(most, active());
    return most >= 4;
  }));
  EXPECT_EQ(most, 4);
  // Gives a fifth entry time to start wrongly: the limit has to hold after it is reached.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(active(), 4);

  ASSERT_TRUE(host.call("cancel_job", json{{"id", "ten"}}).ok());
  auto reply = batch.get();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.code(), ErrorCode::Cancelled);
  EXPECT_EQ(host.last("ten").at("stage"), "cancelled");
  // Every entry ended, and ended cancelled.
  std::map<std::string, json> last_of_entry;
  for (const auto& event : host.children_of("ten")) last_of_entry[event.at("id")] = event;
  // Six or so entries were still queued at the cancel; all ten must be here, so those that never
  // started report an end too.
  ASSERT_EQ(last_of_entry.size(), 10u);
  // The cancel comes well before the 3.8 seconds an entry needs, so none can have finished as
  // done.
  for (const auto& [id, event] : last_of_entry) EXPECT_EQ(event.at("stage"), "cancelled") << id;
  EXPECT_TRUE(files_in(home_.downloads()).empty());
  // No job folder or partial file is left in the temporary folder.
  EXPECT_TRUE(testing::eventually([&] { return files_in(home_.temp()).empty(); }));
}

}  // namespace
}  // namespace plenatrix

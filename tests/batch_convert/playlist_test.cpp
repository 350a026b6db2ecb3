// Playlists end to end with Debian's yt-dlp and the real ffmpeg: an RSS feed of MP3 enclosures served on
// 127.0.0.2 is a playlist to yt-dlp. get_media_info lists it (and a second call is answered from the host's
// cache), download_playlist fetches the chosen entries into a folder named after it, a batch expands it, and a
// missing enclosure is explained while the other entries finish.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/event_hub.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"
#include "tests/single_convert/loopback_media_site.h"
#include "tests/support/test_home.h"
#include "tests/support/zip_reading.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

// Sends commands to the host through its dispatcher, against a small loopback site, and compares
// the reply, the job-progress events and the files left on disk. A counting wrapper stands in
// front of yt-dlp, so the number of lines in one file shows whether an answer came from a new run.
// Commands are coroutines on the host's executor: the test thread blocks on the future, or holds
// it and polls the events while the job runs. Events arrive through a subscription callback, so
// they are shared under a mutex. One title has a colon, to show a title and its file name differ.
const Strings kTitles = {"Morning: Tone", "Second Tone", "Third Tone"};

class Playlists : public ::testing::Test {
 protected:
  // The order matters: the tools must be in place before tone() needs ffmpeg, the site must exist
  // before feed() asks it for links, and the runtime comes last. A fatal failure or skip here
  // keeps the test body from running.
  void SetUp() override {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
    fs::path tools = home_.tool_folder();
    testing::install_real_tools(tools);
    // Every run is counted (one line of arguments each) before the adapter runs it.
    fs::rename(tools / "yt-dlp", tools / "yt-dlp-adapter");
    // The adapter has to be renamed first, since opening its old name for writing would overwrite
    // it. "$*" joins the arguments into one line, while "$@" passes them on unchanged. exec
    // replaces the shell, so the process the host started is the adapter itself and not a parent
    // of it.
    std::ofstream(tools / "yt-dlp") << "#!/bin/sh\necho \"$*\" >> '" << (tools / "runs").string() << "'\nexec '"
                                    << (tools / "yt-dlp-adapter").string() << "' \"$@\"\n";
    // A file made by a stream has no execute bit. The temporary stream above closes at the end of
    // its statement, so the script is complete by now.
    fs::permissions(tools / "yt-dlp", fs::perms::owner_all);

    site_root_ = home_.root() / "site";
    fs::create_directories(site_root_);
    // Tones of 300, 600 and 900 Hz, one second each at 64 kbit/s, so about 8 KB a file: small
    // enough to be quick, large enough to be slowed by throttle().
    for (int i = 1; i <= 3; ++i) tone(site_root_ / ("t" + std::to_string(i) + ".mp3"), 300 * i);
    site_ = std::make_unique<testing::LoopbackMediaSite>(site_root_);
    feed("feed.rss", "Loop Feed: Tones", {{kTitles[0], "t1.mp3"}, {kTitles[1], "t2.mp3"}, {kTitles[2], "t3.mp3"}});
    // As the window does: unfinished jobs are kept in the queue.
    runtime_ = std::make_unique<HostRuntime>(make_headless_shell({}), 0, QueueKeeping::kept);
    // The frame is parsed before the lock is taken, so the mutex covers only the push. The
    // callback captures this, which is why TearDown must unsubscribe.
    subscription_ = runtime_->events().subscribe([this](const std::shared_ptr<const std::string>& frame) {
      auto message = json::parse(*frame);
      std::lock_guard lock(mutex_);
      events_.push_back(message);
    });
  }

  // GoogleTest also calls this after a skipped SetUp, when runtime_ is still null. The
  // subscription ends before the members it writes to go away, and the host stops before the site
  // its downloads read from.
  void TearDown() override {
    if (runtime_) runtime_->events().unsubscribe(subscription_);
    runtime_.reset();
    site_.reset();
  }

  // ASSERT_TRUE returns from this helper only, so SetUp goes on after a failed tone; the failure
  // is fatal all the same and the test body does not run.
  static void tone(const fs::path& file, int frequency) {
    auto made = run_blocking(
        ToolRequest{"ffmpeg",
                    {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                     "sine=frequency=" + std::to_string(frequency) + ":duration=1", "-b:a", "64k", file.string()},
                    {}});
    ASSERT_TRUE(made.ok() && made->success()) << file;
  }

  // An RSS feed of enclosures on the site: (title, file) each.
  void feed(const std::string& name, const std::string& title,
            const std::vector<std::pair<std::string, std::string>>& items) {
    // Texts are written as they are, without XML escaping, so titles and names must not contain
    // "&" or "<". The position in items becomes the playlist index, counted from 1. The stream
    // closes on return, so the feed can be requested as soon as feed() is back.
    std::ofstream out(site_root_ / name);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>" << title
        << "</title><link>" << site_->url("") << "</link><description>tones</description>\n";
    int guid = 0;
    for (const auto& [item, file] : items)
      out << "<item><title>" << item << "</title><enclosure url=\"" << site_->url(file)
          << "\" length=\"1\" type=\"audio/mpeg\"/><guid>" << ++guid << "</guid></item>\n";
    out << "</channel></rss>\n";
  }

  // Blocks the test thread until the command has ended, so a test that must act during a download
  // spawns the command itself and keeps the future. An exception from the coroutine comes out of
  // get().
  Reply call(const std::string& name, json args) {
    return boost::asio::co_spawn(runtime_->context().executor, invoke(runtime_->context(), name, std::move(args)),
                                 boost::asio::use_future)
        .get();
  }

  // One line per start of yt-dlp, oldest first. Before the first run the file does not exist; the
  // stream then fails to open and the result is empty, which is how a test sees that nothing ran.
  Strings runs() const {
    Strings lines;
    std::ifstream in(home_.tool_folder() / "runs");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The job-progress records seen so far.
  std::vector<json> progress() {
    // Returns copies, so callers can walk them without the lock while more events arrive. They
    // keep the order of arrival: the last record with a given id is that job's newest state.
    std::lock_guard lock(mutex_);
    std::vector<json> records;
    for (const auto& event : events_)
      if (event.at("event") == "job-progress") records.push_back(event.at("payload"));
    return records;
  }

  // Directory iteration has no defined order, hence the sort. Subfolders are listed too, and a
  // folder that does not exist throws, which fails the test.
  static Strings names_in(const fs::path& folder) {
    Strings names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared first and so destroyed last: the tools, the site's files and the downloads live below
  // it.
  testing::TestHome home_;
  fs::path site_root_;
  std::unique_ptr<testing::LoopbackMediaSite> site_;
  std::unique_ptr<HostRuntime> runtime_;
  int subscription_ = 0;
  // Guards events_, which the subscription callback fills while the test thread reads.
  std::mutex mutex_;
  std::vector<json> events_;
};

TEST_F(Playlists, MediaInfoListsTheFeedOnceAndThenFromTheCache) {
  auto info = call("get_media_info", {{"url", site_->url("feed.rss")}, {"jobId", "info-1"}});
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->at("isPlaylist"), true);
  EXPECT_EQ(info->at("title"), "Loop Feed: Tones");
  ASSERT_EQ(info->at("entries").size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& entry = info->at("entries")[i];
    EXPECT_EQ(entry.at("index"), i + 1);
    EXPECT_EQ(entry.at("title"), kTitles[i]);
    // rfind with position 0 is a "starts with" check: the entry's link may carry more after the
    // enclosure's own link.
    EXPECT_EQ(entry.at("url").get<std::string>().rfind(site_->url("t" + std::to_string(i + 1) + ".mp3"), 0), 0u)
        << entry;
  }
  // One run for three entries: the listing does not start yt-dlp again for each of them.
  ASSERT_EQ(runs().size(), 1u);
  // The "--" ends the options, so whatever the link looks like, yt-dlp takes it as a link.
  EXPECT_NE(runs()[0].find("-J --flat-playlist -- " + site_->url("feed.rss")), std::string::npos) << runs()[0];
  // The job: kind "info", out of Recent, titled by the playlist once listed.
  auto records = progress();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().at("id"), "info-1");
  EXPECT_EQ(records.back().at("kind"), "info");
  EXPECT_EQ(records.back().at("stage"), "done");
  EXPECT_EQ(records.back().at("title"), "Loop Feed: Tones");
  auto history = call("get_history", json::object());
  ASSERT_TRUE(history.ok());
  EXPECT_TRUE(history->empty()) << history->dump();

  // Within ten minutes the same link is answered without yt-dlp, even with the site gone.
  const std::string link = site_->url("feed.rss");
  // url() needs the site, so the link was copied before this. TearDown resets the pointer again,
  // which does nothing when it is already null.
  site_.reset();
  auto again = call("get_media_info", {{"url", link}});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *info);
  EXPECT_EQ(runs().size(), 1u);
}

TEST_F(Playlists, ChosenEntriesGoIntoTheFolderNamedAfterThePlaylist) {
  // An index the listing does not have is refused before anything is downloaded.
  auto refused = call("download_playlist", {{"url", site_->url("feed.rss")}, {"items", {1, 7}}, {"format", "mp3"}});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "No such playlist entry: 7");
  EXPECT_EQ(refused.code(), ErrorCode::InvalidArgument);
  // Whether 7 exists can only be known from the listing, so the refusal costs this one run. The
  // listing is then cached for the request below.
  EXPECT_EQ(runs().size(), 1u);  // the listing only
  EXPECT_TRUE(fs::is_empty(home_.downloads()));

  // The entries are asked for as 3, 1 but come back in playlist order, and each file is numbered
  // by its place in the playlist: entry 3 is "03", not "01" or "02".
  auto reply = call("download_playlist",
                    {{"url", site_->url("feed.rss")}, {"items", {3, 1}}, {"format", "mp3"}, {"jobId", "list-1"}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(runs().size(), 3u);  // the listing came from the cache; one run per chosen entry
  // The colon of the title becomes "_" in the folder name, while the job's title below keeps it.
  const fs::path folder = home_.downloads() / "Loop Feed_ Tones";
  EXPECT_EQ(reply->at("folder"), folder.string());
  EXPECT_EQ(reply->at("total"), 2);
  EXPECT_EQ(reply->at("failed"), json::array());
  const Strings expected = {"01 - Morning_ Tone.mp3", "03 - Third Tone.mp3"};
  EXPECT_EQ(names_in(folder), expected);
  EXPECT_EQ(reply->at("files"), json({(folder / expected[0]).string(), (folder / expected[1]).string()}));
  // Each entry is fetched by its own link, not by a playlist option of yt-dlp. The listing's
  // "--flat-playlist" does not match, as the text looked for needs both dashes right before
  // "playlist".
  for (const auto& run : runs()) EXPECT_EQ(run.find("--playlist"), std::string::npos) << run;

  // The entries are nested under the playlist's job, each downloaded from its own link.
  std::map<std::string, json> last;
  // Later records overwrite earlier ones, leaving each job's final state. The check for "list-1"
  // must come before last["list-1"], which would otherwise insert a null record.
  for (const auto& record : progress()) last[record.at("id")] = record;
  ASSERT_TRUE(last.contains("list-1"));
  EXPECT_EQ(last["list-1"].at("kind"), "playlist");
  EXPECT_EQ(last["list-1"].at("title"), "Loop Feed: Tones");
  EXPECT_EQ(last["list-1"].at("stage"), "done");
  EXPECT_EQ(last["list-1"].at("path"), folder.string());
  Strings entry_titles;
  // The test does not know the entries' ids, so it finds them by their parent. Their titles are
  // sorted because the map is ordered by id, not by playlist place.
  for (const auto& [id, record] : last)
    if (record.at("parent") == "list-1") {
      EXPECT_EQ(record.at("kind"), "playlist-entry");
      EXPECT_EQ(record.at("stage"), "done");
      entry_titles.push_back(record.at("title"));
    }
  std::sort(entry_titles.begin(), entry_titles.end());
  EXPECT_EQ(entry_titles, (Strings{kTitles[0], kTitles[2]}));

  // A quality that does not fit the format is refused before anything runs.
  auto unfit =
      call("download_playlist",
           {{"url", site_->url("feed.rss")}, {"items", {2}}, {"format", "mp3"}, {"quality", {{"height", 480}}}});
  ASSERT_FALSE(unfit.ok());
  EXPECT_EQ(unfit.code(), ErrorCode::InvalidArgument);
  EXPECT_TRUE(unfit.error().starts_with("Invalid quality for the format mp3: ")) << unfit.error();
  EXPECT_EQ(runs().size(), 3u);

  // A second download of the playlist gets a free folder name; its entries take the chosen bitrate.
  auto second =
      call("download_playlist",
           {{"url", site_->url("feed.rss")}, {"items", {2}}, {"format", "mp3"}, {"quality", {{"audioBitrate", 128}}}});
  ASSERT_TRUE(second.ok()) << second.error();
  // Three runs before, plus one entry: the listing still comes from the cache and the refused
  // request added nothing.
  ASSERT_EQ(runs().size(), 4u);
  EXPECT_NE(runs().back().find("-b:a 128k"), std::string::npos) << runs().back();
  EXPECT_EQ(second->at("folder"), (home_.downloads() / "Loop Feed_ Tones (2)").string());
  EXPECT_EQ(names_in(home_.downloads() / "Loop Feed_ Tones (2)"), Strings{"02 - Second Tone.mp3"});
}

TEST_F(Playlists, AMissingEnclosureIsExplainedWhileTheOthersFinish) {
  feed("broken.rss", "Broken", {{"Here", "t1.mp3"}, {"Gone", "gone.mp3"}, {"Also here", "t2.mp3"}});
  // Null items mean the whole playlist, as does leaving the key out further down.
  auto reply = call("download_playlist", {{"url", site_->url("broken.rss")}, {"items", nullptr}, {"format", "mp3"}});
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->at("total"), 3);
  // The gap stays: the third entry is still "03" although the second failed. The total of 3 counts
  // the failed one too.
  EXPECT_EQ(names_in(home_.downloads() / "Broken"), (Strings{"01 - Here.mp3", "03 - Also here.mp3"}));
  ASSERT_EQ(reply->at("failed").size(), 1u);
  const auto& failed = reply->at("failed")[0];
  EXPECT_EQ(failed.at("index"), 2);
  EXPECT_EQ(failed.at("title"), "Gone");
  EXPECT_EQ(failed.at("code"), "tool_failed");
  EXPECT_NE(failed.at("error").get<std::string>().find("404"), std::string::npos) << failed;
  EXPECT_NE(failed.at("line").get<std::string>().find("404"), std::string::npos) << failed;

  // Nothing downloadable: the job fails and leaves no folder.
  feed("dead.rss", "Dead", {{"Gone", "gone.mp3"}});
  auto dead = call("download_playlist", {{"url", site_->url("dead.rss")}, {"format", "mp3"}});
  ASSERT_FALSE(dead.ok());
  EXPECT_EQ(dead.error(), "No files were successfully downloaded.");
  EXPECT_FALSE(fs::exists(home_.downloads() / "Dead"));
}

TEST_F(Playlists, FourEntriesRunAtOnceAndCancellingThePlaylistEndsEveryEntry) {
  std::vector<std::pair<std::string, std::string>> six;
  // Six entries share three files: (i - 1) % 3 + 1 gives 1, 2, 3, 1, 2, 3. Six is more than the
  // tool slots, so some must wait.
  for (int i = 1; i <= 6; ++i)
    six.emplace_back("Six " + std::to_string(i), "t" + std::to_string((i - 1) % 3 + 1) + ".mp3");
  feed("six.rss", "Six", six);
  site_->throttle(2000);  // each tone takes seconds
  // Not call(), which would block here until the whole playlist was done and leave no time to
  // cancel it.
  auto running = boost::asio::co_spawn(
      runtime_->context().executor,
      invoke(runtime_->context(), "download_playlist",
             {{"url", site_->url("six.rss")}, {"items", nullptr}, {"format", "mp3"}, {"jobId", "slow-1"}}),
      boost::asio::use_future);
  // The newest stage of each entry: records come in order of arrival, so the last assignment wins.
  auto latest = [&] {
    std::map<std::string, std::string> stages;
    for (const auto& record : progress())
      if (record.at("parent") == "slow-1") stages[record.at("id")] = record.at("stage");
    return stages;
  };
  auto count = [](const std::map<std::string, std::string>& stages, const std::string& stage) {
    return std::count_if(stages.begin(), stages.end(), [&](const auto& entry) { return entry.second == stage; });
  };
  // Waits up to 15 seconds (1500 times 10 ms) and leaves early at four. When the time runs out,
  // the checks below report it.
  for (int i = 0; i < 1500 && count(latest(), "downloading") < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A fifth entry would have this time to start, so the four counted next are a limit and not just
  // the moment the fourth began.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The host's four tool slots: four entries download, two wait.
  auto stages = latest();
  ASSERT_EQ(stages.size(), 6u);
  EXPECT_EQ(count(stages, "downloading"), 4);
  EXPECT_EQ(count(stages, "queued"), 2);
  EXPECT_EQ(runs().size(), 5u);  // the listing and four entries

  // Only the playlist's job is named; its entries, downloading or queued, have to follow it.
  ASSERT_TRUE(call("cancel_job", {{"id", "slow-1"}}).ok());
  auto reply = running.get();
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "Cancelled");
  EXPECT_EQ(reply.code(), ErrorCode::Cancelled);
  // Read again after the reply, since the earlier map is a copy from before the cancellation.
  stages = latest();
  EXPECT_EQ(count(stages, "cancelled"), 6);
  EXPECT_EQ(runs().size(), 5u);  // the waiting entries started nothing
  std::string playlist_stage;
  for (const auto& record : progress())
    if (record.at("id") == "slow-1") playlist_stage = record.at("stage");
  EXPECT_EQ(playlist_stage, "cancelled");
  // Nothing was finished: the playlist's folder goes with the cancelled entries' files.
  EXPECT_FALSE(fs::exists(home_.downloads() / "Six"));
}

TEST_F(Playlists, APausedPlaylistResumesIntoItsFolder) {
  site_->throttle(2000);
  auto running =
      boost::asio::co_spawn(runtime_->context().executor,
                            invoke(runtime_->context(), "download_playlist",
                                   {{"url", site_->url("feed.rss")}, {"format", "mp3"}, {"jobId", "paused-1"}}),
                            boost::asio::use_future);
  auto stage_of = [&](const std::string& id) {
    std::string stage;
    for (const auto& record : progress())
      if (record.at("id") == id) stage = record.at("stage");
    return stage;
  };
  // Counts the entries seen downloading at any time so far, not those doing so now. The set keeps
  // an entry's repeated progress records from counting twice.
  auto downloading = [&] {
    std::set<std::string> ids;
    for (const auto& record : progress())
      if (record.at("parent") == "paused-1" && record.at("stage") == "downloading") ids.insert(record.at("id"));
    return ids.size();
  };
  // Three entries fit into the four slots, so all of them can be under way when the pause comes.
  for (int i = 0; i < 1500 && downloading() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(downloading(), 3u);
  ASSERT_TRUE(call("pause_job", {{"id", "paused-1"}}).ok());
  // The reply to pause_job is not taken as the end of the pause: the job's own record has to say
  // "paused", within 5 seconds.
  for (int i = 0; i < 500 && stage_of("paused-1") != "paused"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(stage_of("paused-1"), "paused");
  EXPECT_TRUE(fs::is_directory(home_.downloads() / "Loop Feed_ Tones"));  // kept for the next run
  site_->throttle(0);
  ASSERT_TRUE(call("resume_job", {{"id", "paused-1"}}).ok());
  // This is the future from before the pause: the first caller's command stays open throughout and
  // gets its reply from the resumed run.
  auto reply = running.get();
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(reply->at("folder"), (home_.downloads() / "Loop Feed_ Tones").string());
  // A resume that picked a new folder would show up here as a second one with " (2)".
  EXPECT_EQ(names_in(home_.downloads()), Strings{"Loop Feed_ Tones"});
  EXPECT_EQ(names_in(home_.downloads() / "Loop Feed_ Tones"),
            (Strings{"01 - Morning_ Tone.mp3", "02 - Second Tone.mp3", "03 - Third Tone.mp3"}));
}

TEST_F(Playlists, ABatchExpandsAPlaylistLinkIntoItsFolderInTheArchive) {
  // Same title as the first feed on purpose, so both playlists want the same folder name and the
  // second gets " (2)" in the archive.
  feed("short.rss", "Loop Feed: Tones", {{"Only", "t3.mp3"}, {"Gone", "gone.mp3"}});
  auto batch = call("download_multiple_media_async",
                    {{"urls", {site_->url("t2.mp3"), site_->url("feed.rss"), site_->url("short.rss")}},
                     {"format", "mp3"},
                     {"archiveName", "mixed"},
                     {"jobId", "batch-1"}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  // A link that is no playlist keeps its name; each playlist's items go into its folder, in playlist order.
  EXPECT_EQ(testing::zip_entry_names(home_.downloads() / "mixed.zip"),
            (Strings{"t2.mp3", "Loop Feed_ Tones/01 - Morning_ Tone.mp3", "Loop Feed_ Tones/02 - Second Tone.mp3",
                     "Loop Feed_ Tones/03 - Third Tone.mp3", "Loop Feed_ Tones (2)/01 - Only.mp3"}));
  json report;
  {
    std::lock_guard lock(mutex_);
    for (const auto& event : events_)
      if (event.at("event") == "batch-result") report = event.at("payload");
  }
  // One plain link, three entries of the first feed and two of the second: 1 + 3 + 2 = 6. One is
  // missing, which leaves the five files in the archive.
  EXPECT_EQ(report.at("total"), 6);
  ASSERT_EQ(report.at("failed").size(), 1u);
  EXPECT_EQ(report.at("failed")[0].at("input").get<std::string>().rfind(site_->url("gone.mp3"), 0), 0u) << report;
  // The playlist links' own jobs are done, titled by their playlists; their items are entries of the batch.
  std::map<std::string, json> last;
  for (const auto& record : progress()) last[record.at("id")] = record;
  int items = 0, playlists = 0;
  for (const auto& [id, record] : last) {
    if (record.at("parent") != "batch-1") continue;
    // A playlist link's job and its items share the parent "batch-1", so only the source tells
    // them apart.
    if (record.at("source") == site_->url("feed.rss") || record.at("source") == site_->url("short.rss")) {
      ++playlists;
      EXPECT_EQ(record.at("title"), "Loop Feed: Tones");
      EXPECT_EQ(record.at("stage"), "done");
    } else if (record.at("source") != site_->url("t2.mp3")) {
      ++items;
    }
  }
  EXPECT_EQ(playlists, 2);
  // 3 + 2 items, the missing one included. The first feed's entry for t2.mp3 counts as well, so
  // its source must not be exactly the plain t2.mp3 link, which is left out above.
  EXPECT_EQ(items, 5);
}

TEST_F(Playlists, ASingleMediumIsNoPlaylistAndListsItsFormats) {
  fs::path clip = testing::make_tone(site_root_ / "clip.mp4", 1, true);
  // A page that only embeds the clip: it must be read as a single medium of type mp4, yet report
  // the page's own link as webpageUrl.
  std::ofstream(site_root_ / "page.html") << "<!DOCTYPE html><html><head><title>A Page</title></head><body>"
                                          << "<video src=\"clip.mp4\"></video></body></html>";
  for (const std::string name : {"clip.mp4", "page.html"}) {
    SCOPED_TRACE(name);
    auto info = call("get_media_info", {{"url", site_->url(name)}});
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->at("isPlaylist"), false);
    EXPECT_EQ(info->at("entries"), json::array());
    ASSERT_FALSE(info->at("formats").empty()) << info->dump();
    const auto& format = info->at("formats")[0];
    // Only the presence of each key is checked; a value yt-dlp does not know may be null.
    for (const char* key :
         {"id", "ext", "width", "height", "fps", "vcodec", "acodec", "abr", "tbr", "filesize", "note"})
      EXPECT_TRUE(format.contains(key)) << key;
    EXPECT_EQ(format.at("ext"), "mp4");
    EXPECT_TRUE(info->at("subtitles").is_array());
    EXPECT_TRUE(info->at("chapters").is_array());
    EXPECT_EQ(info->at("webpageUrl"), site_->url(name));
  }
  // A link that is not there is explained as a yt-dlp failure.
  auto gone = call("get_media_info", {{"url", site_->url("gone.mp4")}, {"jobId", "info-gone"}});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.code(), ErrorCode::ToolFailed);
  EXPECT_EQ(gone.error().rfind("Could not read the media info: ", 0), 0u) << gone.error();
  EXPECT_NE(gone.error().find("404"), std::string::npos) << gone.error();
  // What a link is serves only the caller waiting for it: not kept, not run again.
  auto retried = call("retry_job", {{"id", "info-gone"}});
  ASSERT_FALSE(retried.ok());
  EXPECT_EQ(retried.error(), "No job to retry: info-gone");
}

TEST_F(Playlists, MediaInfoAdmitsLinksAsDownloadsDo) {
  struct Case {
    std::string url;
    std::string error;
  };
  const std::string unsupported =
      "This URL is not supported or does not point to a supported streaming/media resource.";
  // Text that is no web link gets the first error; a well-formed link with a local host or another
  // scheme gets the second.
  const Case cases[] = {
      {"not a link", "Invalid URL provided"},
      {"", "Invalid URL provided"},
      {"/home/someone/clip.mp4", "Invalid URL provided"},
      {"http://localhost/clip.mp4", unsupported},
      {"http://127.0.0.1:8080/feed.rss", unsupported},
      {"http://192.168.1.20/feed.rss", unsupported},
      {"ftp://media.example.com/clip.mp4", unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Both commands get the same arguments and must give the same error and code, so a change to
    // one command's link check shows up here.
    for (const std::string command : {"get_media_info", "download_playlist"}) {
      auto reply = call(command, {{"url", c.url}, {"format", "mp3"}});
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), c.error);
      EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument);
    }
  }
  // Each link was refused before yt-dlp started, even for a listing.
  EXPECT_TRUE(runs().empty());
}

}  // namespace
}  // namespace plenatrix

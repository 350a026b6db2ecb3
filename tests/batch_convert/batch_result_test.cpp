// The batch's outcome as the page sees it: the batch-result event with the entries that failed, a full
// temporary folder, a full download folder, and a download folder that does not exist yet.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>

#include "core/event_hub.h"
#include "core/failure_reasons.h"
#include "tests/batch_convert/batch_fixture.h"
#include "tests/support/in_process_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::batch_args;
using testing::install_batch_stand_in;
using testing::job_folders_left;
using testing::read_zip;
using testing::SmallTmpfs;
using testing::TestHome;
using Strings = std::vector<std::string>;

// The batch-result events the host emitted while it lived, as their payloads.
class BatchResults {
 public:
  explicit BatchResults(EventHub& hub) : hub_(hub) {
    id_ = hub_.subscribe([this](const std::shared_ptr<const std::string>& frame) {
      auto event = json::parse(*frame);
      if (event.at("event") != "batch-result") return;
      std::lock_guard lock(mutex_);
      payloads_.push_back(event.at("payload"));
    });
  }
  ~BatchResults() { hub_.unsubscribe(id_); }
  std::vector<json> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  EventHub& hub_;
  int id_ = 0;
  std::mutex mutex_;
  std::vector<json> payloads_;
};

// Ten copies of a six-second tone, each named after its place: tone0.wav ... tone9.wav.
Strings ten_tones(const TestHome& home) {
  fs::path tone = testing::make_tone(home.root() / "tone.wav", 6);
  Strings inputs;
  for (int i = 0; i < 10; ++i) {
    fs::path copy = home.root() / ("tone" + std::to_string(i) + ".wav");
    fs::copy_file(tone, copy);
    inputs.push_back(copy.string());
  }
  return inputs;
}

TEST(BatchResult, TheEventNamesEveryFailedEntryAsGiven) {
  TestHome home;
  install_batch_stand_in(home);
  testing::InProcessHost host;
  BatchResults results(host.runtime().events());
  fs::path not_media = home.root() / "notes.txt";
  std::ofstream(not_media) << "plain text";

  struct Case {
    Strings urls;
    std::optional<std::string> reply;  // the archive, or nothing when the command fails
    json failed;
  };
  const Case cases[] = {
      {{"HTTPS://Media.Example.com/fail/1", "https://media.example.com/a/good.mp3", not_media.string(), "nope",
        "http://localhost/skip.mp3", "https://media.example.com/d/empty.mp3"},
       "report.zip",
       {{{"input", "HTTPS://Media.Example.com/fail/1"}, {"error", "ERROR: gone"}},
        {{"input", not_media.string()}, {"error", not_media.string() + ": Invalid data found when processing input"}},
        {{"input", "https://media.example.com/d/empty.mp3"}, {"error", "yt-dlp produced no file"}}}},
      {{"https://media.example.com/fail/2", not_media.string()},
       std::nullopt,
       {{{"input", "https://media.example.com/fail/2"}, {"error", "ERROR: gone"}},
        {{"input", not_media.string()}, {"error", not_media.string() + ": Invalid data found when processing input"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.urls.front());
    auto before = results.payloads().size();
    auto reply = host.call("download_multiple_media_async", batch_args(c.urls, "mp3", "report"));
    // Emitted before the reply: it is there as soon as the reply is.
    auto payloads = results.payloads();
    ASSERT_EQ(payloads.size(), before + 1);
    const json& payload = payloads.back();
    if (c.reply) {
      ASSERT_TRUE(reply.ok()) << reply.error();
      EXPECT_EQ(*reply, json(*c.reply));
      EXPECT_EQ(payload.at("archive"), json(*c.reply));
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error(), "No files were successfully downloaded.");
      EXPECT_EQ(payload.at("archive"), json(nullptr));
    }
    // Entries that were skipped (not a link, or not a media site) are not counted.
    EXPECT_EQ(payload.at("total"), c.urls.size() == 2 ? 2 : 4);
    // Each failed entry also carries its code, the explanation's code and the error's last meaningful line (and
    // the catalogue entry of the error when it has one); compared here without them.
    json failed = json::array();
    for (const auto& entry : payload.at("failed")) {
      EXPECT_TRUE(entry.at("code").is_string()) << entry;
      EXPECT_TRUE(entry.contains("reason")) << entry;
      EXPECT_EQ(entry.at("line"), last_meaningful_line(entry.at("error").get<std::string>())) << entry;
      EXPECT_EQ(entry.contains("key"), entry.contains("args")) << entry;
      failed.push_back({{"input", entry.at("input")}, {"error", entry.at("error")}});
    }
    EXPECT_EQ(failed, c.failed);
    EXPECT_TRUE(payload.at("id").is_string());
  }
}

TEST(BatchResult, FullTemporaryFolderReportsTheEntriesThatDidNotFit) {
  TestHome home;
  std::ofstream(home.tool_folder() / "aria2c") << "present";
  Strings inputs = ten_tones(home);
  fs::path small_temp = home.root() / "small-tmp";
  fs::create_directories(small_temp);
  // Room for three of the ten converted files (about 48 KB, twelve pages, each).
  SmallTmpfs tmpfs(small_temp, "160k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  testing::ScopedEnv env("TMPDIR", small_temp.string());
  testing::InProcessHost host;
  BatchResults results(host.runtime().events());

  auto reply = host.call("download_multiple_media_async", batch_args(inputs, "mp3", "full"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, json("full.zip"));
  auto payloads = results.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].at("archive"), "full.zip");
  EXPECT_EQ(payloads[0].at("total"), 10);

  Strings failed_inputs;
  for (const auto& failure : payloads[0].at("failed")) {
    failed_inputs.push_back(failure.at("input"));
    EXPECT_NE(failure.at("error").get<std::string>().find("No space left on device"), std::string::npos) << failure;
  }
  EXPECT_GE(failed_inputs.size(), 7u);
  // The archive holds exactly the others, in list order, each whole.
  Strings expected;
  for (const auto& input : inputs)
    if (std::find(failed_inputs.begin(), failed_inputs.end(), input) == failed_inputs.end())
      expected.push_back(fs::path(input).stem().string() + ".mp3");
  // Every input is the same tone: a file cut short would differ from the others.
  auto entries = read_zip(home.downloads() / "full.zip");
  ASSERT_FALSE(entries.empty());
  Strings names;
  for (const auto& entry : entries) {
    names.push_back(entry.name);
    EXPECT_GT(entry.content.size(), 40000u) << entry.name;
    EXPECT_TRUE(entry.content == entries[0].content) << entry.name;
  }
  EXPECT_EQ(names, expected);
  EXPECT_TRUE(fs::is_empty(small_temp));
}

TEST(BatchResult, FullDownloadFolderLeavesNoJobFolders) {
  TestHome home;
  std::ofstream(home.tool_folder() / "aria2c") << "present";
  Strings inputs = ten_tones(home);
  SmallTmpfs tmpfs(home.downloads(), "64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";

  auto result =
      testing::run_plenatrix({"call", "download_multiple_media_async", batch_args(inputs, "mp3", "big").dump()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
  EXPECT_TRUE(job_folders_left(home).empty());
  EXPECT_TRUE(fs::is_empty(home.downloads()));  // no archive, whole or partial
}

TEST(BatchResult, MissingDownloadFolderIsCreated) {
  TestHome home;
  install_batch_stand_in(home);
  fs::path tone = testing::make_tone(home.root() / "tone.wav", 1);
  fs::remove_all(home.downloads());
  const fs::path fetched = home.root() / "home" / "Media" / "Fetched";
  struct Case {
    std::string user_dirs;  // the content of user-dirs.dirs, or "" for none
    fs::path folder;
    std::string command;
    json args;
    std::string written;  // the file expected in the folder
  };
  const Case cases[] = {
      {"", home.downloads(), "download_multiple_media_async",
       batch_args({"https://media.example.com/a/one.mp3", tone.string()}, "mp3", "made"), "made.zip"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/Media/Fetched\"\n", fetched, "download_multiple_media_async",
       batch_args({"https://media.example.com/a/one.mp3"}, "mp3", "nested"), "nested.zip"},
      {"", home.downloads(), "download_media_stream",
       json{{"url", tone.string()},
            {"format", "mp3"},
            {"isTemp", false},
            {"rangeStart", nullptr},
            {"rangeEnd", nullptr}},
       "tone_1.mp3"},
  };
  // A restrictive mask must not make the new folder unreadable for others.
  mode_t mask = ::umask(077);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    fs::remove(home.root() / "home" / ".config" / "user-dirs.dirs");
    if (!c.user_dirs.empty()) std::ofstream(home.root() / "home" / ".config" / "user-dirs.dirs") << c.user_dirs;
    fs::remove_all(c.folder);
    auto result = testing::run_plenatrix({"call", c.command, c.args.dump()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(fs::is_regular_file(c.folder / c.written));
    for (fs::path made = c.folder; made != home.root() / "home"; made = made.parent_path())
      EXPECT_EQ(fs::status(made).permissions(), static_cast<fs::perms>(0755)) << made;
  }
  ::umask(mask);
  EXPECT_TRUE(job_folders_left(home).empty());
}

}  // namespace
}  // namespace plenatrix

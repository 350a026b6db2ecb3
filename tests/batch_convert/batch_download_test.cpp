// download_multiple_media_async: the link job's command line, skipped and failed entries, list order,
// at most four tools at once, the stored archive and its clean-up, cancellation in the middle of batches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "app/dispatcher.h"
#include "app/host.h"
#include "batch_convert/batch_archive.h"
#include "core/desktop_shell.h"
#include "core/tool_runner.h"
#include "platform/headless_shell.h"
#include "tests/batch_convert/batch_fixture.h"
#include "tests/support/spawn.h"
#include "tests/support/test_home.h"

extern char** environ;

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::batch_args;
using testing::install_batch_stand_in;
using testing::job_folders_left;
using testing::local_1980;
using testing::read_zip;
using testing::TestHome;
using Strings = std::vector<std::string>;

// In yt-dlp's selector syntax the slash separates fallbacks tried from left to right: H.264 video
// with m4a audio, then any mp4, then the best of any kind. The test compares the argument as a
// whole, so the spaces around some slashes matter.
const std::string kMp4Selector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
    "bestvideo+bestaudio / best";

TEST(BatchArchive, NamesAndDistinctEntries) {
  // The name is trimmed, and .zip is added unless it is already there in lower case, which is why
  // clips.ZIP gains a second ending.
  EXPECT_EQ(batch_archive_name(std::string("  Holiday  ")), "Holiday.zip");
  EXPECT_EQ(batch_archive_name(std::string("clips.zip")), "clips.zip");
  EXPECT_EQ(batch_archive_name(std::string("clips.ZIP")), "clips.ZIP.zip");
  // A missing name and a blank one both fall back to a name built from six digits that must form a
  // valid time of day, 000000 to 235959.
  for (const auto& none : {std::optional<std::string>(), std::optional<std::string>(" \t ")}) {
    std::string name = batch_archive_name(none);
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(batch_([01]\d|2[0-3])[0-5]\d[0-5]\d\.zip)"))) << name;
  }
  // The number goes before the extension, or at the end when there is none, starts at 2 and rises
  // until the name is free.
  EXPECT_EQ(distinct_entry_name("a.mp3", {}), "a.mp3");
  EXPECT_EQ(distinct_entry_name("a.mp3", {"a.mp3"}), "a (2).mp3");
  EXPECT_EQ(distinct_entry_name("a.mp3", {"a.mp3", "a (2).mp3"}), "a (3).mp3");
  EXPECT_EQ(distinct_entry_name("noext", {"noext"}), "noext (2)");
}

TEST(BatchArchive, FailuresLeaveNoArchiveAndKeepTheFiles) {
  TestHome home;
  fs::path job = home.temp() / "vantorix_1_0";
  fs::create_directories(job);
  std::ofstream(job / "small.mp3") << "small";
  fs::path huge = job / "huge.mp4";
  std::ofstream(huge).close();
  // A 32-bit ZIP size field reserves 0xFFFFFFFF as the mark for ZIP64, so the largest size it can
  // hold is 4294967294.
  fs::resize_file(huge, 0xFFFFFFFFull);  // sparse: one byte too many for an archive without ZIP64
  const Strings files{(job / "small.mp3").string(), huge.string()};

  auto too_large = write_batch_archive(files, std::string("big"), home.downloads());
  ASSERT_FALSE(too_large.ok());
  EXPECT_EQ(too_large.error(), "Failed to write to zip: the file is too large for a ZIP archive without ZIP64");
  // The first file is readable and only the second is missing, so the failure comes with part of
  // the work already possible, and still no archive may remain.
  auto missing = write_batch_archive({(job / "small.mp3").string(), (job / "gone.mp3").string()}, std::string("gone"),
                                     home.downloads());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Failed to open temp file " + (job / "gone.mp3").string() + ": No such file or directory");
  EXPECT_TRUE(fs::is_empty(home.downloads()));  // nothing half-written is left behind
  EXPECT_TRUE(fs::exists(job / "small.mp3"));
  EXPECT_TRUE(fs::exists(huge));

  // A second archive of the same name replaces the first; the packed files and their job folder go.
  // A file name that is not UTF-8 is packed under its readable form.
  std::ofstream(home.downloads() / "again.zip") << "old";
  // Shrunk to three bytes, the file that was refused above now fits, so the same list can be
  // packed successfully.
  fs::resize_file(huge, 3);
  // The byte FF can never occur in UTF-8. The hex escape ends at the dot, because a dot is not a
  // hex digit.
  fs::path odd = job / "odd\xff.mp3";
  std::ofstream(odd) << "odd";
  Strings with_odd = files;
  with_odd.push_back(odd.string());
  auto written = write_batch_archive(with_odd, std::string("again"), home.downloads());
  ASSERT_TRUE(written.ok()) << written.error();
  auto entries = read_zip(home.downloads() / "again.zip");
  ASSERT_EQ(entries.size(), 3u);
  // Entries keep the order of the list, so the added file is third. Its bad byte has become
  // U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(entries[2].name, "odd\xef\xbf\xbd.mp3");
  EXPECT_EQ(entries[2].content, "odd");
  EXPECT_EQ(fs::status(home.downloads() / "again.zip").permissions() & fs::perms::owner_read, fs::perms::owner_read);
  // The whole job folder goes only on success; after the two failures above its files were still
  // there.
  EXPECT_FALSE(fs::exists(job));
}

TEST(BatchDownload, LinkJobCommandLine) {
  TestHome home;
  fs::path tools = install_batch_stand_in(home);
  struct Case {
    std::string format;
    // What the format adds after the sixteen arguments shared by all link jobs.
    Strings additions;
  };
  // Only mp4 asks for recoding and only mp3 for audio extraction; the others differ just in their
  // selector. The png row shows that a link with an image format still gets a general video
  // selector.
  const Case cases[] = {
      {"mp4", {"-S", "vcodec:h264,res,acodec:m4a", "-f", kMp4Selector, "--recode-video", "mp4"}},
      {"mp3", {"--extract-audio", "--audio-format", "mp3", "--audio-quality", "0"}},
      {"webm_audio", {"-f", "ba[ext=webm]/ba"}},
      {"webm", {"-f", "bv*[ext=webm]+ba[ext=webm]/b[ext=webm]"}},
      {"png", {"-f", "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / bestvideo+bestaudio / best"}},
  };
  // The recorder's log grows across the cases because they share one home, so each case must add
  // exactly one run and reads the last entry.
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto result =
        testing::run_plenatrix({"call", "download_multiple_media_async",
                                batch_args({"HTTPS://Media.Example.com/v/clip." + c.format}, c.format, "one").dump()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    // The command prints the reply as JSON, hence the quotes and the final newline.
    EXPECT_EQ(result.out, "\"one.zip\"\n");
    auto log = home.recorded("yt-dlp");
    ASSERT_EQ(log.size(), ++runs);
    Strings argv = log.back().at("argv").get<Strings>();
    // Fatal on purpose: argv[6] is read next and must exist.
    ASSERT_EQ(argv.size(), 16 + c.additions.size());
    // The recorded list leaves out the program name, so index 6 is the value that follows --paths.
    fs::path job_folder(argv[6]);
    EXPECT_EQ(job_folder.parent_path(), home.temp());
    // The middle number varies from run to run, so the folder is checked by pattern and then
    // reused in the expected list. The last number is the entry's index in the link list, 0 for a
    // single link.
    EXPECT_TRUE(std::regex_match(job_folder.filename().string(), std::regex(R"(vantorix_\d+_0)"))) << argv[6];
    // The link was passed in with upper-case letters in scheme and host. The tool must receive the
    // normalised form, with both in lower case and the path unchanged.
    Strings expected{"--js-runtimes",
                     "node",
                     "https://media.example.com/v/clip." + c.format,
                     "--ffmpeg-location",
                     tools.string(),
                     "--paths",
                     argv[6],
                     "--output",
                     "%(title)s.%(ext)s",
                     "--no-playlist",
                     "--concurrent-fragments",
                     "8",
                     "--postprocessor-args",
                     "ffmpeg:-threads 0",
                     "--no-check-certificate",
                     "--no-mtime"};
    expected.insert(expected.end(), c.additions.begin(), c.additions.end());
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(log.back().at("PYTHONIOENCODING"), "utf-8");
    // The tool folder stands in front of the inherited PATH, so programs that yt-dlp starts are
    // looked up there first.
    EXPECT_EQ(log.back().at("PATH"), tools.string() + ":" + std::getenv("PATH"));
  }
}

TEST(BatchDownload, MixedEntriesInListOrder) {
  TestHome home;
  install_batch_stand_in(home);
  // The space in the file name shows that a local path is used as it is and not read as a link.
  fs::path tone = testing::make_tone(home.root() / "local tone.wav", 1);
  const Strings urls = {
      "http://localhost/skip.mp3",              // 0: refused, with a diagnostic
      "::not a link",                           // 1: does not parse, skipped silently
      "https://media.example.com/a/first.mp3",  // 2
      tone.string(),                            // 3: local file, converted by the real ffmpeg
      "https://media.example.com/b/same.mp3",   // 4
      "https://media.example.com/fail/x.mp3",   // 5: yt-dlp fails
      "https://media.example.com/c/same.mp3",   // 6: same name as 4
      tone.string() + " ",                      // 7: not a file with the space; a link that does not parse
      "https://media.example.com/d/empty.mp3",  // 8: succeeds without a file
  };
  auto result =
      testing::run_plenatrix({"call", "download_multiple_media_async", batch_args(urls, "mp3", "  Holiday ").dump()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, "\"Holiday.zip\"\n");

  auto entries = read_zip(home.downloads() / "Holiday.zip");
  Strings names;
  for (const auto& e : entries) names.push_back(e.name);
  // Entries follow the link list and not the order in which the tools finish. For the same reason
  // entry 4 keeps the name same.mp3 and entry 6 gets the number.
  EXPECT_EQ(names, (Strings{"first.mp3", "local tone.mp3", "same.mp3", "same (2).mp3"}));
  EXPECT_EQ(entries[0].content, "https://media.example.com/a/first.mp3");
  EXPECT_EQ(entries[2].content, "https://media.example.com/b/same.mp3");
  EXPECT_EQ(entries[3].content, "https://media.example.com/c/same.mp3");
  EXPECT_EQ(entries[1].content.substr(0, 3), "ID3");  // ffmpeg's MP3 with its tag
  for (const auto& e : entries) {
    // Nothing is compressed, and the time is fixed at the start of 1980, the earliest date a ZIP
    // entry can carry.
    EXPECT_EQ(e.method, ZIP_CM_STORE) << e.name;
    EXPECT_EQ(e.mtime, local_1980()) << e.name;
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX) << e.name;
    // For Unix entries the upper 16 bits hold the file mode: octal 100644, a regular file with
    // rw-r--r--, becomes 0x81A40000 after the shift.
    EXPECT_EQ(e.attributes, 0100644u << 16) << e.name;
  }

  // Job folder indices count the skipped entries.
  Strings indices;
  for (const auto& run : home.recorded("yt-dlp")) {
    std::string folder = run.at("argv")[6];
    indices.push_back(folder.substr(folder.rfind('_') + 1));
  }
  // The tools run side by side and log in varying order, so the indices are sorted. They are
  // single digits, so sorting them as text gives numeric order.
  std::sort(indices.begin(), indices.end());
  // Missing are 0 and 1, which were skipped, 3, which went to ffmpeg as a local file, and 7, which
  // is neither a file nor a link.
  EXPECT_EQ(indices, (Strings{"2", "4", "5", "6", "8"}));

  EXPECT_NE(result.err.find("Skipping non-media URL: http://localhost/skip.mp3\n"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("not a link"), std::string::npos);
  EXPECT_NE(result.err.find("yt-dlp failed for URL 'https://media.example.com/fail/x.mp3'.\nStatus: exit code: 3\n"
                            "Stdout: partial\nStderr: ERROR: gone\n"),
            std::string::npos)
      << result.err;
  // Success without a file is reported but does not fail the batch. The trailing 8 ties the
  // message to the last entry of the list.
  EXPECT_TRUE(
      std::regex_search(result.err, std::regex(R"(yt-dlp succeeded but task folder is empty: \S+/vantorix_\d+_8\n)")))
      << result.err;
  EXPECT_TRUE(job_folders_left(home).empty());
  EXPECT_TRUE(fs::exists(tone));  // the input itself is never cleaned up
}

TEST(BatchDownload, NothingProducedAndLocalFailures) {
  TestHome home;
  install_batch_stand_in(home);
  // The file exists, so it is taken as a local input and handed to conversion, which fails on
  // plain text.
  fs::path not_media = home.root() / "notes.txt";
  std::ofstream(not_media) << "plain text";
  auto result = testing::run_plenatrix(
      {"call", "download_multiple_media_async",
       batch_args({"https://media.example.com/fail/1", not_media.string(), "https://media.example.com/empty/2", "nope"},
                  "mp3")
           .dump()});
  EXPECT_EQ(result.exit_code, 1);
  const std::string last = "No files were successfully downloaded.\n";
  // Without this check a shorter error text would make the subtraction below wrap around, and
  // substr would throw instead of giving a readable failure.
  ASSERT_GE(result.err.size(), last.size());
  EXPECT_EQ(result.err.substr(result.err.size() - last.size()), last);
  EXPECT_NE(result.err.find("Local batch conversion failed for " + not_media.string() + ": "), std::string::npos)
      << result.err;
  EXPECT_TRUE(job_folders_left(home).empty());
  EXPECT_TRUE(fs::is_empty(home.downloads()));
}

TEST(BatchDownload, ArchiveThatCannotBeCreatedRemovesTheFiles) {
  TestHome home;
  install_batch_stand_in(home);
  // Read and execute without write: the folder can still be listed and entered, but nothing can be
  // created in it.
  fs::permissions(home.downloads(), fs::perms::owner_read | fs::perms::owner_exec);
  bool immutable = ::geteuid() == 0;  // root writes into read-only folders; an immutable one stops it too
  if (immutable) {
    auto locked = run_blocking(ToolRequest{"chattr", {"+i", home.downloads().string()}, {}});
    if (!locked || !locked->success()) {
      // The skip leaves the test here, so the write permission is given back first; otherwise the
      // temporary home would keep a read-only folder.
      fs::permissions(home.downloads(), fs::perms::owner_all);
      GTEST_SKIP() << "running as root on a file system without immutable folders";
    }
  }
  auto result = testing::run_plenatrix({"call", "download_multiple_media_async",
                                        batch_args({"https://media.example.com/a/one.mp3"}, "mp3", "kept").dump()});
  // The immutable flag has to go before the permissions are restored, since changing the mode of
  // an immutable folder is refused and fs::permissions would throw.
  if (immutable) (void)run_blocking(ToolRequest{"chattr", {"-i", home.downloads().string()}, {}});
  fs::permissions(home.downloads(), fs::perms::owner_all);
  EXPECT_EQ(result.exit_code, 1);
  // rfind with position 0 tests whether the text begins with the message; the system's reason
  // after it is left open.
  EXPECT_EQ(result.err.rfind("Failed to create zip file: ", 0), 0u) << result.err;
  // write_batch_archive keeps the files when it fails, so it is the batch job that has to clear
  // its folders in this case.
  EXPECT_TRUE(job_folders_left(home).empty());
  EXPECT_TRUE(fs::is_empty(home.downloads()));
}

TEST(BatchDownload, TenEntriesAtMostFourToolsAtOnce) {
  TestHome home;
  fs::path tools = install_batch_stand_in(home);
  ::setenv("PLENATRIX_RECORD_SLEEP", "1", 1);
  Strings urls;
  Strings expected;
  for (int i = 0; i < 10; ++i) {
    urls.push_back("https://media.example.com/v/clip" + std::to_string(i) + ".mp3");
    expected.push_back("clip" + std::to_string(i) + ".mp3");
  }
  auto result =
      testing::run_plenatrix({"call", "download_multiple_media_async", batch_args(urls, "mp3", "ten").dump()});
  ::unsetenv("PLENATRIX_RECORD_SLEEP");
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::vector<std::pair<long long, int>> events;  // (time, +1 start / -1 end)
  std::ifstream log(tools / "events");
  std::string kind;
  long long at;
  while (log >> kind >> at) events.emplace_back(at, kind == "start" ? 1 : -1);
  // Ten links give ten starts and ten ends. A missing end would leave a tool counted as alive and
  // spoil the maximum.
  ASSERT_EQ(events.size(), 20u);
  // Pairs compare by time and then by step, and -1 sorts before +1. A start at 5, an end at 9 and
  // a start at 9 count 1, 0, 1, so handing over a place is not taken for an overlap.
  std::sort(events.begin(), events.end());  // an end and a start at the same instant: the end first
  int alive = 0, most = 0;
  for (const auto& [time, step] : events) most = std::max(most, alive += step);
  EXPECT_LE(most, 4);

  Strings names;
  for (const auto& e : read_zip(home.downloads() / "ten.zip")) names.push_back(e.name);
  // With four running at once the finishing order can vary, yet the archive must list the clips as
  // they were requested.
  EXPECT_EQ(names, expected);
}

TEST(BatchDownload, CancellationEndsEveryRunningBatchAndALaterBatchRuns) {
  TestHome home;
  fs::path tools = install_batch_stand_in(home);
  // The jobs run inside the test process instead of through the command line, so two batches and
  // the cancellation share one runtime and its limit on tools.
  HostRuntime runtime(make_headless_shell({}));

  // A sleeping ffmpeg that another program started.
  fs::path foreign_dir = home.root() / "foreign";
  fs::create_directories(foreign_dir);
  // It carries the name of a tool the application uses, so a cancellation that ended processes by
  // name would hit it as well.
  fs::copy_file(PLENATRIX_RECORDER, foreign_dir / "ffmpeg");
  std::string program = (foreign_dir / "ffmpeg").string();
  testing::SpawnOptions sleeping;
  // Two minutes of sleep is meant to outlast the test, so an early exit points to the
  // cancellation.
  sleeping.env = testing::environment_with({{"PLENATRIX_RECORD_SLEEP", "120"}});
  pid_t foreign = testing::spawn_process({program}, sleeping);
  ASSERT_GT(foreign, 0);

  // Returns a future without waiting, which lets several batches run while the test goes on. The
  // links contain "slow", so each tool sleeps until it is ended or until the release file exists.
  auto start_batch = [&](const std::string& name, int count) {
    Strings urls;
    for (int i = 0; i < count; ++i)
      urls.push_back("https://media.example.com/slow/" + name + std::to_string(i) + ".mp3");
    return boost::asio::co_spawn(
        runtime.context().executor,
        invoke(runtime.context(), "download_multiple_media_async", batch_args(urls, "mp3", name)),
        boost::asio::use_future);
  };
  // Two batches of six: four tools run at once across all jobs, the other eight entries wait for a place.
  auto first = start_batch("first", 6);
  auto second = start_batch("second", 6);
  auto started = [&] { return home.recorded("yt-dlp").size(); };
  // Waits up to 60 seconds, 6000 steps of 10 ms, for the first four tools to appear in the log.
  for (int i = 0; i < 6000 && started() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Reaching four does not prove a limit of four, so a fifth tool gets a moment to show up before
  // the exact count is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(started(), 4u);
  // An entry that wrongly started after the cancellation would therefore finish quickly and raise
  // the count checked below, instead of sleeping for two minutes.
  std::ofstream(tools / "release") << "go";  // a job that started from now on would succeed at once
  auto cancelled =
      boost::asio::co_spawn(runtime.context().executor,
                            invoke(runtime.context(), "cancel_all_downloads", json::object()), boost::asio::use_future)
          .get();
  ASSERT_TRUE(cancelled.ok());

  // Both batches must report Cancelled, including entries that never got a place. get() returns
  // once a batch has ended, so the checks on counts and folders below see a settled state.
  for (auto* batch : {&first, &second}) {
    auto reply = batch->get();
    ASSERT_FALSE(reply.ok()) << reply->dump();
    EXPECT_EQ(reply.error(), "Cancelled");
    EXPECT_EQ(reply.code(), ErrorCode::Cancelled);
  }
  // None of the waiting entries started, nothing was archived, no job folder is left.
  EXPECT_EQ(started(), 4u);
  EXPECT_TRUE(fs::is_empty(home.downloads()));
  EXPECT_TRUE(job_folders_left(home).empty());

  int status = 0;
  // With WNOHANG waitpid returns 0 while the child is still running; it would return the process
  // id if the child had ended.
  EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0) << "the foreign ffmpeg must still run";
  ::kill(foreign, SIGKILL);
  ::waitpid(foreign, &status, 0);

  // A batch begun after the cancellation runs as usual.
  auto later = start_batch("later", 5).get();
  // The release file still exists, so these slow links finish at once. Success shows that the
  // cancellation does not stick to the runtime and that the four places were given back.
  ASSERT_TRUE(later.ok()) << later.error();
  EXPECT_EQ(*later, json("later.zip"));
  Strings names;
  for (const auto& e : read_zip(home.downloads() / "later.zip")) names.push_back(e.name);
  EXPECT_EQ(names, (Strings{"later0.mp3", "later1.mp3", "later2.mp3", "later3.mp3", "later4.mp3"}));
  EXPECT_TRUE(job_folders_left(home).empty());
}

}  // namespace
}  // namespace plenatrix

// The quality argument through the command table: refused choices (their texts through `plenatrix call`, their
// codes in process) run no tool; a choice reaches download and range mode's yt-dlp lists; a retried and a kept
// job run again with the same choice.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "app/host.h"
#include "platform/headless_shell.h"
#include "tests/support/eventually.h"
#include "tests/support/in_process_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TestHome;
using Strings = std::vector<std::string>;

// Names no medium that is ever fetched: the yt-dlp in the tool folder is a recorder, so the link
// matters just as text that comes back in argument lists.
const std::string kLink = "https://media.example.com/watch?v=abc";
// yt-dlp tries the alternatives between slashes from left to right: video plus m4a audio, video
// plus other audio, then a single file holding both. The question mark in "<=?" also lets through
// formats whose height is unknown.
const std::string kTallestAt480 = "bv*[height<=?480]+ba[ext=m4a]/bv*[height<=?480]+ba/b[height<=?480]";

// The stream is a temporary, closed at the end of its statement. The script is therefore complete
// and no longer open for writing when it becomes executable; Linux refuses to run a file that is
// still open for writing.
void write_script(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

// Recording stand-ins for every tool a download could start; aria2c present so that none is provisioned.
void install_recorders(const TestHome& home) {
  for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"}) home.install_recorder(tool);
  write_script(home.tool_folder() / "aria2c", "#!/bin/sh\nexit 0\n");
}

// Keys in `extra` replace those set here, so {"isTemp", true} turns the default false into true,
// while rangeStart and rangeEnd are simply added.
json single(const std::string& format, json quality, json extra = json::object()) {
  json args{{"url", kLink}, {"format", format}, {"isTemp", false}, {"quality", std::move(quality)}};
  args.update(extra);
  return args;
}

// Compares from the back. The size check has to come first, because std::equal reads as many items
// from `list` as `tail` holds.
bool ends_with(const Strings& list, const Strings& tail) {
  return list.size() >= tail.size() && std::equal(tail.rbegin(), tail.rend(), list.rbegin());
}

TEST(Quality, RefusedChoicesRunNoTool) {
  TestHome home;
  install_recorders(home);
  struct Case {
    std::string command;
    json args;
    // The quality is quoted as dumped JSON, whose keys nlohmann::json sorts: height then editor in
    // the arguments reads editor then height here.
    std::string text;
  };
  const auto batch = [](const std::string& format, json quality) {
    return json{{"urls", {kLink, kLink + "2"}}, {"format", format}, {"quality", std::move(quality)}};
  };
  // Two kinds of refusal: a choice that is wrong whatever the format gets "Invalid quality:", and
  // a well-formed one that does not suit the format gets the text naming it. A height of 480 is
  // fine for mp4 but refused for mp3.
  const Case cases[] = {
      {"download_media_stream", single("mp4", {{"resolution", 480}}), R"j(Invalid quality: {"resolution":480})j"},
      {"download_media_stream", single("mp4", {{"height", 480}, {"editor", true}}),
       R"j(Invalid quality: {"editor":true,"height":480})j"},
      {"download_media_stream", single("mp4", {{"height", 0}}), R"j(Invalid quality: {"height":0})j"},
      {"download_media_stream", single("mp4", {{"height", "720"}}), R"j(Invalid quality: {"height":"720"})j"},
      {"download_media_stream", single("mp3", {{"audioBitrate", -128}}), R"j(Invalid quality: {"audioBitrate":-128})j"},
      {"download_media_stream", single("mp4", {{"formatId", "best[height<=720]/worst"}}),
       R"j(Invalid quality: {"formatId":"best[height<=720]/worst"})j"},
      {"download_media_stream", single("mp4", {{"editor", "yes"}}), R"j(Invalid quality: {"editor":"yes"})j"},
      {"download_media_stream", single("mp3", {{"height", 480}}),
       R"j(Invalid quality for the format mp3: {"height":480})j"},
      {"download_media_stream", single("wav", {{"audioBitrate", 128}}),
       R"j(Invalid quality for the format wav: {"audioBitrate":128})j"},
      {"download_media_stream", single("webm", {{"editor", true}}),
       R"j(Invalid quality for the format webm: {"editor":true})j"},
      // Range mode reads the same choice.
      {"download_media_stream", single("mp3", {{"height", 360}}, {{"rangeStart", "1"}, {"rangeEnd", "2"}}),
       R"j(Invalid quality for the format mp3: {"height":360})j"},
      {"download_multiple_media_async", batch("mp4", {{"height", -1}}), R"j(Invalid quality: {"height":-1})j"},
      {"download_multiple_media_async", batch("m4a", {{"editor", true}}),
       R"j(Invalid quality for the format m4a: {"editor":true})j"},
      {"download_multiple_media_async", batch("mp4", {{"formatId", "137,140"}}),
       R"j(Invalid quality: {"formatId":"137,140"})j"},
  };
  {
    testing::InProcessHost host;
    for (const auto& c : cases) {
      auto reply = host.call(c.command, c.args);
      ASSERT_FALSE(reply.ok()) << c.args.dump();
      EXPECT_EQ(reply.error(), c.text);
      EXPECT_EQ(reply.code(), ErrorCode::InvalidArgument) << c.text;
    }
  }
  // The same cases again as separate processes, where the error code is not visible: the text goes
  // to stderr with a newline, stdout stays empty and the exit code is 1.
  for (const auto& c : cases) {
    auto call = testing::run_plenatrix({"call", c.command, c.args.dump()});
    EXPECT_EQ(call.exit_code, 1) << c.text;
    EXPECT_EQ(call.err, c.text + "\n");
    EXPECT_EQ(call.out, "");
  }
  // Not a map at all is the bridge's own refusal.
  auto number = testing::run_plenatrix({"call", "download_media_stream", single("mp4", 480).dump()});
  EXPECT_EQ(number.exit_code, 1);
  // rfind from position 0 tests for a prefix; the wording after the colon is left open.
  EXPECT_EQ(number.err.rfind("invalid args `quality` for command `download_media_stream`: ", 0), 0u) << number.err;
  // Read last, so that a tool started by either pass or by the bare number would show up here.
  for (const char* tool : {"yt-dlp", "ffmpeg", "ffprobe"}) EXPECT_TRUE(home.recorded(tool).empty()) << tool;
}

TEST(Quality, DownloadAndRangeModeTakeTheChoice) {
  TestHome home;
  install_recorders(home);
  // A whole download is read by ffprobe before it counts as done: the real one, on a real medium.
  fs::remove(home.tool_folder() / "ffprobe");
  // The recorder has to be removed first, as create_symlink throws when the name is taken.
  fs::create_symlink("/usr/bin/ffprobe", home.tool_folder() / "ffprobe");
  fs::path produced = testing::make_tone(home.downloads() / "Clip.mp4", 0.3, /*with_video=*/true);
  ScopedEnv env;
  // The yt-dlp recorder prints this path as if it had just written that file, which gives the host
  // an existing medium to check.
  env.set("PLENATRIX_RECORD_STDOUT", produced.string() + "\n");
  testing::InProcessHost host;

  auto reply = host.call("download_media_stream", single("mp4", {{"height", 480}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  // back() is the newest run, so each call is judged by its own list.
  Strings argv = home.recorded("yt-dlp").back().at("argv").get<Strings>();
  EXPECT_TRUE(ends_with(argv, {"--no-mtime", "-S", "res,vcodec:h264,acodec:m4a", "-f", kTallestAt480, "--recode-video",
                               "mp4", "--progress", "--newline"}))
      << json(argv).dump();

  reply = host.call("download_media_stream", single("mp3", {{"audioBitrate", 192}}));
  ASSERT_TRUE(reply.ok()) << reply.error();
  argv = home.recorded("yt-dlp").back().at("argv").get<Strings>();
  // One bitrate appears twice: 192K for yt-dlp's own option and 192k in the arguments it hands to
  // ffmpeg.
  EXPECT_TRUE(
      ends_with(argv, {"--no-mtime", "--extract-audio", "--audio-format", "mp3", "--audio-quality", "192K",
                       "--postprocessor-args", "ExtractAudio:-c:a libmp3lame -b:a 192k", "--progress", "--newline"}))
      << json(argv).dump();

  // Range mode: the stream addresses of the tallest formats no higher than 720 lines; a bitrate is ffmpeg's encoding.
  (void)host.call("download_media_stream",
                  single("mp4", {{"height", 720}}, {{"isTemp", true}, {"rangeStart", "1"}, {"rangeEnd", "2"}}));
  // The reply is dropped: the recorder still prints a file path where "-g" would give stream
  // addresses, and the list is all that counts here.
  argv = home.recorded("yt-dlp").back().at("argv").get<Strings>();
  EXPECT_EQ(argv, (Strings{"--js-runtimes", "node", "-g", "-f",
                           "bv*[height<=?720]+ba[ext=m4a]/bv*[height<=?720]+ba/b[height<=?720]", "--format-sort",
                           "res,vcodec:h264,acodec:m4a", kLink}));
  // Set while the host runs: tools started from now on print a single address.
  env.set("PLENATRIX_RECORD_STDOUT", "https://cdn.example/audio\n");
  (void)host.call("download_media_stream",
                  single("m4a", {{"audioBitrate", 128}}, {{"isTemp", true}, {"rangeStart", "1"}, {"rangeEnd", "2"}}));
  auto ffmpeg = home.recorded("ffmpeg");
  ASSERT_FALSE(ffmpeg.empty());
  argv = ffmpeg.back().at("argv").get<Strings>();
  ASSERT_GE(argv.size(), 6u);
  // Takes the five arguments before the last one, which is left out of the comparison; the size
  // check above keeps end() - 6 inside the list.
  EXPECT_EQ(Strings(argv.end() - 6, argv.end() - 1), (Strings{"-vn", "-c:a", "aac", "-b:a", "128k"}))
      << json(argv).dump();
}

// The choice is one of the command's arguments: a retried job and a job a later host takes over run with it.
TEST(Quality, RetriedAndKeptJobsKeepTheChoice) {
  TestHome home;
  install_recorders(home);
  // The format id goes to "-f" as it is. With no bitrate chosen the audio quality is 0, yt-dlp's
  // best, where 192 gave 192K.
  const Strings tail{"-f", "251",        "--extract-audio", "--audio-format", "mp3", "--audio-quality",
                     "0",  "--progress", "--newline"};
  {
    ScopedEnv env;
    // Makes the first run fail, so that there is a job to retry. The host is declared after `env`
    // and so is gone before the variable is restored.
    env.set("PLENATRIX_RECORD_EXIT", "1");
    testing::InProcessHost host;
    auto failed = host.call("download_media_stream", single("mp3", {{"formatId", "251"}}, {{"jobId", "first"}}));
    ASSERT_FALSE(failed.ok());
    ASSERT_EQ(home.recorded("yt-dlp").size(), 1u);
    EXPECT_TRUE(ends_with(home.recorded("yt-dlp")[0].at("argv").get<Strings>(), tail));
    auto retried = host.call("retry_job", {{"id", "first"}});
    ASSERT_TRUE(retried.ok()) << retried.error();
    // The reply to retry_job does not wait for the tool, hence the polling. The retried run fails
    // too, which does not matter: its arguments are already recorded.
    ASSERT_TRUE(testing::eventually([&] { return home.recorded("yt-dlp").size() == 2; }));
    // A new job with its own work folder, and the same choice.
    EXPECT_TRUE(ends_with(home.recorded("yt-dlp")[1].at("argv").get<Strings>(), tail));
  }

  // What a host that no longer runs (pid 1 started at another moment) kept of its download.
  fs::create_directories(home.data_folder());
  // The stored command and args are what runs again. The choice differs from the one above (height
  // 480, not format 251), so the third recording cannot be mistaken for a repeat of the first two.
  std::ofstream(home.data_folder() / "queue.json") << json{
      {"jobs",
       {{{"id", "job-7"},
         {"owner", "plenatrix-owner 1 1\n"},
         {"command", "download_media_stream"},
         {"kind", "download"},
         {"title", kLink},
         {"source", kLink},
         {"stage", "downloading"},
         {"args", single("mp4", {{"height", 480}})}}}}}.dump();
  HostRuntime runtime(make_headless_shell({}), 0, QueueKeeping::kept);
  // One job is in the file, so one is taken over.
  EXPECT_EQ(runtime.resume_kept_jobs(), 1u);
  ASSERT_TRUE(testing::eventually([&] { return home.recorded("yt-dlp").size() == 3; }));
  // Index 2 because the recordings belong to `home`, which outlives the first host and still holds
  // its two runs.
  Strings argv = home.recorded("yt-dlp")[2].at("argv").get<Strings>();
  EXPECT_TRUE(ends_with(argv, {"-f", kTallestAt480, "--recode-video", "mp4", "--progress", "--newline"}))
      << json(argv).dump();
  ASSERT_TRUE(testing::eventually([&] {
    // With exceptions off, a missing or half-written file parses to a discarded value, which is no
    // object, and the poll tries again. An empty array means the job has left the queue.
    auto queue = json::parse(std::ifstream(home.data_folder() / "queue.json"), nullptr, false);
    return queue.is_object() && queue["jobs"] == json::array();
  }));
}

}  // namespace
}  // namespace plenatrix

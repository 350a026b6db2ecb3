// download_media_stream through the command table: the exact yt-dlp and ffmpeg command lines of download
// and range mode (recording stand-ins), local conversion and range cutting with real ffmpeg, and bad input.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/desktop_shell.h"
#include "core/engine.h"
#include "core/tool_runner.h"
#include "single_convert/fetched_media.h"
#include "tests/single_convert/loopback_media_site.h"
#include "tests/support/in_process_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/small_tmpfs.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestHome;
using Strings = std::vector<std::string>;
using Host = testing::InProcessHost;
using testing::ScopedEnv;

// yt-dlp tries the alternatives between slashes from left to right and joins the two sides of a
// plus. This list prefers MP4 with an avc picture, then MP4 with another codec, then whatever is
// best. Download mode is expected to pass it unchanged, spaces around the slashes included,
// because the test compares whole arguments.
const std::string kMp4Selector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
    "bestvideo+bestaudio / best";
// Shorter than kMp4Selector by one step: without an avc MP4 it goes straight to the best streams
// of any container. The range cases for mp4, webm and png all expect this one.
const std::string kRangeVideoSelector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bestvideo+bestaudio / best";
// Range mode hands this to ffmpeg for every remote input, see input_block. The comparison is
// exact, so a change of the browser string in the host must be repeated here.
const std::string kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 Safari/537.36";
// Expected for input that does parse as an address but has a scheme or host the command does not
// accept. Input that cannot be read as an address gets "Invalid URL provided" instead.
const std::string kRefused = "This URL is not supported or does not point to a supported streaming/media resource.";

// Left-out range ends are sent as JSON null with their keys present, not omitted. Null for both
// means download mode for a link and the whole file for a local source.
json download_args(const std::string& url, const std::string& format, bool is_temp, json start = nullptr,
                   json end = nullptr) {
  return json{{"url", url}, {"format", format}, {"isTemp", is_temp}, {"rangeStart", start}, {"rangeEnd", end}};
}

void write_script(const fs::path& path, const std::string& text) {
  // The stream is a temporary, so the file is flushed and closed at the end of this statement.
  // That matters for a script that is run soon after: Linux refuses to execute a file that is
  // still open for writing.
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A tool folder with aria2c present, so that no provisioning is attempted.
void add_aria2c(const TestHome& home) { write_script(home.tool_folder() / "aria2c", "#!/bin/sh\nexit 0\n"); }

// A log entry without "argv" makes at() throw, which fails the test instead of comparing against
// an empty list.
Strings argv_of(const json& entry) { return entry.at("argv").get<Strings>(); }

// Builds the part of the yt-dlp command line shared by all formats. The order is part of the
// contract: the tests read the home folder at index 8, the intermediate folder at index 10 and the
// output template at index 12, so an argument inserted before them shifts those indexes too.
Strings download_base(const std::string& link, const std::string& tools, const std::string& home_path,
                      const std::string& temp_path, const std::string& output_template) {
  return {"--js-runtimes",
          "node",
          "--print",
          "after_move:filepath",
          link,
          "--ffmpeg-location",
          tools,
          "--paths",
          "home:" + home_path,
          "--paths",
          "temp:" + temp_path,
          "--output",
          output_template,
          "--no-playlist",
          "--concurrent-fragments",
          "8",
          "--postprocessor-args",
          "ffmpeg:-threads 0 -preset superfast",
          "--no-check-certificate",
          "--no-mtime"};
}

// Each case makes one call and compares the recorded argument list as a whole, so a missing, extra
// or moved argument fails. The recorder prints the same finished path every time, which is why the
// reply is the same for all formats.
TEST(DownloadMediaStream, DownloadModeArgumentsForEachFormat) {
  TestHome home;
  add_aria2c(home);
  home.install_recorder("yt-dlp");
  // A real tone: the produced file is checked for a stream before the download counts as done.
  fs::path produced = testing::make_tone(home.downloads() / "Produced Title.mp3", 0.2);
  ScopedEnv env;
  // The recorder reads its settings from the environment. The progress line comes first to show
  // that the reply is taken from the line with the path and not from whatever yt-dlp prints first.
  env.set("PLENATRIX_RECORD_STDOUT", "[download] 100%\n" + produced.string() + "\n");
  Host host;

  const std::string link = "https://media.example.com/watch?v=abc";
  const std::string tools = home.tool_folder().string();
  const std::string temp_work = (home.temp() / "VantorixTemp").string();
  struct Case {
    std::string format;
    bool is_temp;
    Strings additions;
  };
  // The two mp4 rows differ only in isTemp: a kept file must really be MP4, so "--recode-video
  // mp4" is added, while a temporary one goes without that step.
  const Case cases[] = {
      {"mp3", false, {"--extract-audio", "--audio-format", "mp3", "--audio-quality", "0"}},
      {"m4a", false, {"--extract-audio", "--audio-format", "m4a", "--audio-quality", "0"}},
      {"wav", true, {"--extract-audio", "--audio-format", "wav", "--audio-quality", "0"}},
      {"webm_audio", false, {"-f", "ba[ext=webm]/ba"}},
      {"mp4", false, {"-S", "vcodec:h264,res,acodec:m4a", "-f", kMp4Selector, "--recode-video", "mp4"}},
      {"mp4", true, {"-S", "vcodec:h264,res,acodec:m4a", "-f", kMp4Selector}},
      {"webm", false, {"-f", "bv*[ext=webm]+ba[ext=webm]/b[ext=webm]"}},
  };
  // The log grows across the cases, so ++runs below demands exactly one yt-dlp run per call. A
  // retry or an extra query would show up as a wrong size.
  size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format + (c.is_temp ? " temporary" : " kept"));
    auto reply =
        host.call("download_media_stream", download_args("HTTPS://Media.Example.com/watch?v=abc", c.format, c.is_temp));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, json(produced.string()));
    auto log = home.recorded("yt-dlp");
    ASSERT_EQ(log.size(), ++runs);
    Strings argv = argv_of(log.back());
    Strings expected;
    // Stops the case before argv[10] and argv[12] are read from a list that is too short.
    ASSERT_GT(argv.size(), 12u);
    // yt-dlp's intermediate files go to a folder of the job's own in the temporary work folder, gone afterwards.
    const std::string own_prefix = "temp:" + temp_work + "/download_";
    // Accepts the prefix followed by at least one digit and nothing else, such as
    // "temp:<work>/download_17". The size check is needed because an empty ending would also give
    // npos.
    EXPECT_TRUE(argv[10].starts_with(own_prefix) && argv[10].size() > own_prefix.size() &&
                argv[10].find_first_not_of("0123456789", own_prefix.size()) == std::string::npos)
        << argv[10];
    // Drops the five characters of "temp:". By the time the call has returned, the job must have
    // removed this folder.
    const std::string own = argv[10].substr(5);
    EXPECT_FALSE(fs::exists(own));
    if (c.is_temp) {
      // The number in a temporary name cannot be known beforehand. Its shape is checked here, then
      // the recorded template is put into the expected list so that the remaining arguments can
      // still be compared exactly.
      EXPECT_TRUE(std::regex_match(argv[12], std::regex(R"(temp_media_\d+\.%\(ext\)s)"))) << argv[12];
      expected = download_base(link, tools, temp_work, own, argv[12]);
    } else {
      expected = download_base(link, tools, home.downloads().string(), own, "%(title)s.%(ext)s");
    }
    // Format options follow the shared part, and the progress switches follow them; the comparison
    // holds the host to that order.
    expected.insert(expected.end(), c.additions.begin(), c.additions.end());
    // "--print" silences yt-dlp's progress; these two bring its progress lines back for the job's events.
    expected.insert(expected.end(), {"--progress", "--newline"});
    EXPECT_EQ(argv, expected);
    EXPECT_EQ(log.back().at("PYTHONIOENCODING"), "utf-8");
    // The tool folder leads the search path, so a helper found there wins over a copy installed on
    // the system.
    EXPECT_EQ(log.back().at("PATH"), tools + ":" + std::getenv("PATH"));
  }
  // Only the job's own subfolder goes away; the shared work folder stays for later jobs.
  EXPECT_TRUE(fs::is_directory(temp_work));
}

// A "VantorixTemp" planted in the shared temporary folder (a link to another user's folder, a folder anyone may
// write to) is never written into: the download goes to a private folder of this user instead.
TEST(DownloadMediaStream, APlantedTemporaryFolderIsNotUsed) {
  struct Case {
    std::string what;
    bool link;
  };
  for (const Case& c : {Case{"a link to another folder", true}, Case{"a folder anyone may write to", false}}) {
    SCOPED_TRACE(c.what);
    // A fresh home per case keeps the planted folder and the yt-dlp log of one round out of the
    // next, which is why the log must hold exactly one entry.
    TestHome home;
    add_aria2c(home);
    home.install_recorder("yt-dlp");
    const fs::path planted = home.temp() / "VantorixTemp";
    const fs::path other = home.root() / "other-user";
    fs::create_directories(other);
    if (c.link) {
      fs::create_directory_symlink(other, planted);
    } else {
      fs::create_directories(planted);
      // Mode 0777 set explicitly, since create_directories is subject to the umask and might not
      // leave the folder open to everyone.
      fs::permissions(planted, fs::perms::all);
    }
    // The reply is ignored because the recorder has not been told to print a path. What counts is
    // which folders yt-dlp was given.
    Host host;
    (void)host.call("download_media_stream", download_args("https://media.example.com/watch?v=abc", "mp3", true));
    auto log = home.recorded("yt-dlp");
    ASSERT_EQ(log.size(), 1u);
    Strings argv = argv_of(log.back());
    ASSERT_GT(argv.size(), 10u);
    // Both "home:" and "temp:" are five characters long, so substr(5) leaves the bare path in
    // either case.
    for (const std::string& where : {argv[8].substr(5), argv[10].substr(5)}) {
      // The added slash limits the prefix test to paths inside the folder. A sibling whose name
      // merely begins with "VantorixTemp" is allowed, and the replacement folder may well be one.
      EXPECT_FALSE(where == planted.string() || where.starts_with(planted.string() + "/")) << where;
      EXPECT_FALSE(where == other.string() || where.starts_with(other.string() + "/")) << where;
    }
    const fs::path used = fs::path(argv[8].substr(5));
    // The replacement lies directly in the temporary folder and has mode 0700, so no other
    // ordinary user can enter it.
    EXPECT_EQ(used.parent_path(), home.temp());
    EXPECT_EQ(fs::status(used).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(other));
    // The planted entry itself is left as it was: a link is still a link and has not been swapped
    // for a folder.
    EXPECT_EQ(fs::is_symlink(planted), c.link);
  }
}

// Goes through the ways a download can end without a file. The order matters: the empty log for
// png can only be checked before the first real run, and removing yt-dlp has to come last.
TEST(DownloadMediaStream, DownloadModeFailures) {
  TestHome home;
  add_aria2c(home);
  home.install_recorder("yt-dlp");
  Host host;
  const std::string link = "https://media.example.com/v/1";

  // A format outside the table runs nothing.
  auto png = host.call("download_media_stream", download_args(link, "png", false));
  ASSERT_FALSE(png.ok());
  EXPECT_EQ(png.error(), "Unsupported format: png");
  EXPECT_TRUE(home.recorded("yt-dlp").empty());

  {
    // The settings end with the block. If exit code 2 leaked into the next step, that step would
    // report a failed download instead of a lost file.
    ScopedEnv env;
    env.set("PLENATRIX_RECORD_EXIT", "2");
    env.set("PLENATRIX_RECORD_STDERR", "ERROR: Unsupported URL\n");
    auto failed = host.call("download_media_stream", download_args(link, "mp3", false));
    ASSERT_FALSE(failed.ok());
    // The tool's error text is passed on as it came, including its final line break.
    EXPECT_EQ(failed.error(), "Download failed: ERROR: Unsupported URL\n");
  }
  {
    ScopedEnv env;
    // yt-dlp exits with 0 here but names no file, so the exit code alone does not count as
    // success; its output is put in the message.
    env.set("PLENATRIX_RECORD_STDOUT", "[download] nothing here\n");
    auto lost = host.call("download_media_stream", download_args(link, "mp3", false));
    ASSERT_FALSE(lost.ok());
    EXPECT_EQ(lost.error(), "Could not locate downloaded file on disk. yt-dlp output:\n[download] nothing here\n");
  }
  // Without a yt-dlp in the tool folder or on the search path the command stops before any work.
  fs::remove(home.tool_folder() / "yt-dlp");
  ScopedEnv env;
  // Pointing the search path at a folder this test does not create also hides a yt-dlp installed
  // on the system, which would otherwise make the result depend on the machine.
  env.set("PATH", (home.root() / "empty").string());
  auto missing = host.call("download_media_stream", download_args(link, "mp3", false));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kEngineMissingText);
  EXPECT_EQ(missing.code(), ErrorCode::NotFound);
}

TEST(DownloadMediaStream, BadInputNamesItsError) {
  TestHome home;
  add_aria2c(home);
  home.install_recorder("yt-dlp");
  fs::create_directories(home.root() / "a folder");
  Host host;
  struct Case {
    std::string url;
    std::string error;
  };
  // An absolute path to a missing file is reported by name, while a relative one is an invalid
  // address. The Windows path is refused like an unsupported scheme, and plain http does not help
  // a loopback host.
  const Case cases[] = {
      {"not a link at all", "Invalid URL provided"},
      {"relative/path/song.mp3", "Invalid URL provided"},
      {"C:\\Users\\me\\song.mp3", kRefused},
      {"http://127.0.0.1:8080/video", kRefused},
      {"ftp://media.example.com/a.mp3", kRefused},
      {(home.root() / "a folder").string(), "Invalid URL provided"},  // a folder is not a local file
      {(home.root() / "missing.mp3").string(), "File not found: " + (home.root() / "missing.mp3").string()},
      {(home.root() / "no folder" / "clip.webm").string(),
       "File not found: " + (home.root() / "no folder" / "clip.webm").string()},
  };
  for (const auto& c : cases) {
    auto reply = host.call("download_media_stream", download_args(c.url, "mp3", false));
    ASSERT_FALSE(reply.ok()) << c.url;
    EXPECT_EQ(reply.error(), c.error) << c.url;
    // rfind with position 0 only matches at the start, so this asks whether the text begins with
    // the prefix. Missing files must carry NotFound, all other rows InvalidArgument.
    bool missing_file = c.error.rfind("File not found: ", 0) == 0;
    EXPECT_EQ(reply.code(), missing_file ? ErrorCode::NotFound : ErrorCode::InvalidArgument) << c.url;
  }
  // No row got as far as starting yt-dlp; the input is judged before a process is run.
  EXPECT_TRUE(home.recorded("yt-dlp").empty());
  // The url "x" is no valid address either, yet the error is about isTemp: argument types are
  // checked before the command looks at the link.
  EXPECT_EQ(host.call("download_media_stream", json{{"url", "x"}, {"format", "mp3"}, {"isTemp", "no"}})
                .error()
                .rfind("invalid args `isTemp` for command `download_media_stream`: ", 0),
            0u);
}

// Range mode: a yt-dlp stand-in that answers the title query with $PLENATRIX_TEST_TITLE and every other
// run with the recorder's output; both are logged as "yt-dlp".
void install_range_stand_ins(const TestHome& home) {
  home.install_recorder("yt-dlp");
  fs::path recorder = home.tool_folder() / "yt-dlp-recorder";
  // Frees the name "yt-dlp" for the script below, which becomes what the host starts and passes
  // each run on to the recorder.
  fs::rename(home.tool_folder() / "yt-dlp", recorder);
  // The log path is set explicitly because the recorder now runs under another name, while the
  // tests read the log of "yt-dlp". Only a run whose first two arguments are "--print title" gets
  // the title settings. exec hands on the recorder's output and exit code, and the quoted "$@"
  // keeps arguments with spaces whole.
  write_script(
      home.tool_folder() / "yt-dlp",
      "#!/bin/sh\n"
      "export PLENATRIX_RECORD_LOG=\"" +
          (home.tool_folder() / "yt-dlp.log").string() +
          "\"\n"
          "if [ \"$1\" = \"--print\" ] && [ \"$2\" = \"title\" ]; then\n"
          "  [ -n \"$PLENATRIX_TEST_TITLE_EXIT\" ] && export PLENATRIX_RECORD_EXIT=\"$PLENATRIX_TEST_TITLE_EXIT\"\n"
          "  export PLENATRIX_RECORD_STDOUT=\"$PLENATRIX_TEST_TITLE\"\n"
          "fi\n"
          "exec \"" +
          recorder.string() + "\" \"$@\"\n");
}

Strings input_block(const std::string& start, const std::optional<std::string>& end, const std::string& address) {
  // ffmpeg applies options to the next "-i", so start, end, user agent and headers must stand
  // before the address and be repeated for each input. With no end, "-to" is left out and the
  // input is read to its end.
  Strings block{"-ss", start};
  if (end) block.insert(block.end(), {"-to", *end});
  block.insert(block.end(),
               {"-user_agent", kUserAgent, "-headers", "Referer: https://www.youtube.com/\r\n", "-i", address});
  return block;
}

// One call starts two tools: yt-dlp with "-g" prints stream addresses, then ffmpeg cuts from them.
// Both are recorders, so the test sees the exact arguments without any network.
TEST(DownloadMediaStream, RangeModeCommandLines) {
  TestHome home;
  add_aria2c(home);
  install_range_stand_ins(home);
  home.install_recorder("ffmpeg");
  // The recording ffmpeg writes nothing; the check of the fetched file hears of one audio stream of no told length.
  write_script(home.tool_folder() / "ffprobe", "#!/bin/sh\necho '{\"streams\": [{\"codec_type\": \"audio\"}]}'\n");
  ScopedEnv env;
  // Spaces, an empty line and a third address are there on purpose. The expected ffmpeg lines hold
  // two trimmed addresses at most, so blanks are skipped and the third is not used.
  env.set("PLENATRIX_RECORD_STDOUT",
          "  https://cdn.example/video  \n\n https://cdn.example/audio\nhttps://cdn.example/third\n");
  env.set("PLENATRIX_TEST_TITLE", "  Ünïcode: 東京 — clip?!  \n");
  Host host;
  const std::string link = "https://media.example.com/watch?v=abc";
  const fs::path temp_work = home.temp() / "VantorixTemp";

  struct Case {
    std::string format;
    bool is_temp;
    json start, end;
    std::string selector;
    Strings inputs_and_codec;  // everything between "-y" and the output path
    std::string name_pattern;
  };
  // With two addresses the picture comes from the first input and the sound from the second, hence
  // the maps 0:v:0 and 1:a:0. Both inputs carry the same range so that they stay in step.
  auto video2 = [&](const std::string& s, const std::optional<std::string>& e, Strings codec) {
    Strings all = input_block(s, e, "https://cdn.example/video");
    Strings second = input_block(s, e, "https://cdn.example/audio");
    all.insert(all.end(), second.begin(), second.end());
    all.insert(all.end(), {"-map", "0:v:0", "-map", "1:a:0"});
    all.insert(all.end(), codec.begin(), codec.end());
    return all;
  };
  // Audio formats read only the first address, even when yt-dlp printed more.
  auto audio1 = [&](const std::string& s, const std::optional<std::string>& e, Strings codec) {
    Strings all = input_block(s, e, "https://cdn.example/video");
    // The options for webm_audio already contain "-vn"; adding it again would expect the switch
    // twice.
    if (std::find(codec.begin(), codec.end(), "-vn") == codec.end()) all.push_back("-vn");
    all.insert(all.end(), codec.begin(), codec.end());
    return all;
  };
  // The rows also vary how a range is written. " 5 " is trimmed to "5", an empty or null start
  // becomes "0", and a null or blank end means no "-to". The png row shows that a format download
  // mode rejects is treated like video with stream copy here.
  const Case cases[] = {
      {"mp4", true, " 5 ", "12.5", kRangeVideoSelector, video2("5", "12.5", {"-c", "copy"}), R"(temp_media_\d+\.mp4)"},
      {"mp3", true, "", nullptr, "ba[ext=m4a]/ba/b", audio1("0", std::nullopt, {"-c:a", "libmp3lame", "-q:a", "0"}),
       R"(temp_media_\d+\.mp3)"},
      {"wav", true, nullptr, "00:01:02", "ba[ext=m4a]/ba/b", audio1("0", "00:01:02", {"-c:a", "pcm_s16le"}),
       R"(temp_media_\d+\.wav)"},
      {"m4a", true, "1", "  ", "ba[ext=m4a]/ba/b", audio1("1", std::nullopt, {"-c", "copy"}), R"(temp_media_\d+\.m4a)"},
      {"webm_audio", true, "1", "2", "ba[ext=m4a]/ba/b", audio1("1", "2", {"-vn", "-c:a", "libopus"}),
       R"(temp_media_\d+\.webm)"},
      {"webm", true, "1", "2", kRangeVideoSelector,
       video2("1", "2", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}),
       R"(temp_media_\d+\.webm)"},
      {"png", true, "1", nullptr, kRangeVideoSelector, video2("1", std::nullopt, {"-c", "copy"}),
       R"(temp_media_\d+\.png)"},
  };
  size_t ytdlp_runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    auto reply = host.call("download_media_stream", download_args(link, c.format, c.is_temp, c.start, c.end));
    ASSERT_TRUE(reply.ok()) << reply.error();
    fs::path output(reply->get<std::string>());
    EXPECT_EQ(output.parent_path(), temp_work);
    EXPECT_TRUE(std::regex_match(output.filename().string(), std::regex(c.name_pattern))) << output;

    auto ytdlp = home.recorded("yt-dlp");
    ASSERT_EQ(ytdlp.size(), ++ytdlp_runs);  // no title query for a temporary file
    // "-g" makes yt-dlp print the direct addresses instead of downloading.
    EXPECT_EQ(argv_of(ytdlp.back()), (Strings{"--js-runtimes", "node", "-g", "-f", c.selector, link}));
    EXPECT_EQ(ytdlp.back().at("PYTHONIOENCODING"), "utf-8");
    EXPECT_EQ(ytdlp.back().at("PATH"), home.tool_folder().string() + ":" + std::getenv("PATH"));

    Strings expected{"-y"};
    expected.insert(expected.end(), c.inputs_and_codec.begin(), c.inputs_and_codec.end());
    expected.push_back(output.string());
    EXPECT_EQ(argv_of(home.recorded("ffmpeg").back()), expected);
  }

  // A kept file is named after the cleaned title; letters of any script stay.
  auto kept = host.call("download_media_stream", download_args(link, "mp4", false, "3", nullptr));
  ASSERT_TRUE(kept.ok()) << kept.error();
  // Traced from the title set above: the outer spaces go, then the colon, the dash, "?" and "!"
  // each become an underscore, while inner spaces and letters stay. So "clip?!" ends as "clip__".
  EXPECT_EQ(*kept, json((home.downloads() / "Ünïcode_ 東京 _ clip__.mp4").string()));
  auto log = home.recorded("yt-dlp");
  // The title query is the last yt-dlp run, so it comes after the one that fetched the addresses.
  EXPECT_EQ(argv_of(log.back()), (Strings{"--print", "title", link}));
  EXPECT_EQ(log.back().at("PYTHONIOENCODING"), "utf-8");

  // A failing or empty title query gives "downloaded_cut".
  for (const auto& [title, exit_code] : {std::pair{"Real Title", "1"}, std::pair{" \n\t", "0"}}) {
    ScopedEnv title_env;
    // Only the title query sees these two values. The address query still uses the outer settings
    // and succeeds, so the command gets as far as needing a name.
    title_env.set("PLENATRIX_TEST_TITLE", title);
    title_env.set("PLENATRIX_TEST_TITLE_EXIT", exit_code);
    auto fallback = host.call("download_media_stream", download_args(link, "m4a", false, nullptr, "4"));
    ASSERT_TRUE(fallback.ok()) << fallback.error();
    EXPECT_EQ(*fallback, json((home.downloads() / "downloaded_cut.m4a").string()));
  }
}

// Follows the steps of range mode in order, each block letting the command get one step further
// than the one before.
TEST(DownloadMediaStream, RangeModeFailures) {
  TestHome home;
  add_aria2c(home);
  Host host;
  const std::string link = "https://media.example.com/watch?v=abc";
  // Repeats the same request, so the error depends only on the environment and the tool folder at
  // that moment.
  auto ranged = [&] { return host.call("download_media_stream", download_args(link, "mp4", true, "1", "2")); };

  // Without yt-dlp in the tool folder, range mode too stops before any work (the search path's copy, when there
  // is one, is older than the engine needs).
  {
    ScopedEnv env;
    env.set("PATH", (home.root() / "empty").string());
    EXPECT_EQ(ranged().error(), kEngineMissingText);
  }
  home.install_recorder("yt-dlp");
  {
    ScopedEnv env;
    env.set("PLENATRIX_RECORD_EXIT", "1");
    env.set("PLENATRIX_RECORD_STDERR", "ERROR: private video");
    EXPECT_EQ(ranged().error(), "Failed to retrieve direct stream URLs: ERROR: private video");
  }
  {
    ScopedEnv env;
    // A successful exit with nothing but blank lines leaves no address to cut from, and this has
    // an error of its own.
    env.set("PLENATRIX_RECORD_STDOUT", " \n\n");
    EXPECT_EQ(ranged().error(), "No stream URLs returned by yt-dlp");
  }
  ScopedEnv env;
  env.set("PLENATRIX_RECORD_STDOUT", "https://cdn.example/v\n");
  // The search path is unchanged in this block, yet ffmpeg counts as missing: range mode takes it
  // from the tool folder, which has none so far.
  EXPECT_EQ(ranged().error(), "Failed to run ffmpeg: No such file or directory");
  // Both tools share the recorder's settings: yt-dlp must succeed, so ffmpeg's failure comes from a script.
  write_script(home.tool_folder() / "ffmpeg", "#!/bin/sh\necho 'Server returned 403 Forbidden' >&2\nexit 1\n");
  // echo ends its line with a line break, but the message does not: the text from ffmpeg is
  // trimmed here, unlike yt-dlp's in download mode.
  EXPECT_EQ(ranged().error(), "FFmpeg slicing failed: Server returned 403 Forbidden");
}

// Media facts of a produced file: duration in seconds and the kinds of its streams, from the real ffprobe.
struct Probe {
  double duration = 0;
  Strings stream_kinds;
  std::string format_name;
};
Probe probe(const fs::path& file) {
  auto run = run_blocking(ToolRequest{
      "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()}, {}});
  // Throwing ends the calling test at once, so no caller compares an empty Probe by mistake.
  if (!run || !run->success()) throw std::runtime_error("ffprobe failed on " + file.string());
  auto facts = json::parse(run->out_text());
  Probe result;
  // ffprobe prints the duration as a JSON string, hence stod. A file without a duration makes at()
  // throw.
  result.duration = std::stod(facts.at("format").at("duration").get<std::string>());
  result.format_name = facts.at("format").at("format_name").get<std::string>();
  for (const auto& stream : facts.at("streams"))
    result.stream_kinds.push_back(stream.at("codec_type").get<std::string>());
  return result;
}

TEST(DownloadMediaStream, LocalConversionWithRealFfmpeg) {
  TestHome home;
  Host host;
  // The source needs a picture as well as sound: the webm_audio and png steps below depend on it.
  fs::path source = testing::make_tone(home.root() / "my tone.mp4", 2, true);

  auto first = host.call("download_media_stream", download_args(source.string(), "mp3", false, "1", "2"));
  ASSERT_TRUE(first.ok()) << first.error();
  // Local results are named after the source plus a number. The first conversion takes "my
  // tone_1.mp3", so the second, without a range, must move on to "my tone_2.mp3" and not overwrite
  // it.
  EXPECT_EQ(*first, json((home.downloads() / "my tone_1.mp3").string()));
  auto second = host.call("download_media_stream", download_args(source.string(), "mp3", false));
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(*second, json((home.downloads() / "my tone_2.mp3").string()));
  EXPECT_EQ(probe(home.downloads() / "my tone_2.mp3").stream_kinds, Strings{"audio"});

  // WebM audio: a .webm file that holds only the audio of the video input.
  auto webm = host.call("download_media_stream", download_args(source.string(), "webm_audio", true));
  ASSERT_TRUE(webm.ok()) << webm.error();
  // Numbering looks at the target folder: the temporary folder starts at 1 again.
  EXPECT_EQ(*webm, json((home.temp() / "VantorixTemp" / "my tone_1.webm").string()));
  auto facts = probe(home.temp() / "VantorixTemp" / "my tone_1.webm");
  EXPECT_EQ(facts.stream_kinds, Strings{"audio"});
  // ffprobe may report several names joined by commas for one container, so the test searches the
  // text instead of comparing it.
  EXPECT_NE(facts.format_name.find("webm"), std::string::npos);

  auto image = host.call("download_media_stream", download_args(source.string(), "png", false));
  ASSERT_TRUE(image.ok()) << image.error();
  // The number is 1 although "my tone_1.mp3" exists in the same folder, so a name is only taken
  // when the extension matches too.
  std::ifstream picture(home.downloads() / "my tone_1.png", std::ios::binary);
  std::string magic(8, '\0');
  picture.read(magic.data(), 8);
  // These are the eight bytes every PNG file starts with, which shows that a real picture was
  // written and not just a file with that extension.
  EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");

  // For a local file an unknown format is not rejected beforehand as in download mode; ffmpeg is
  // run and its own message comes back.
  auto bad = host.call("download_media_stream", download_args(source.string(), "nosuchformat", false));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().rfind("FFmpeg failed: ", 0), 0u) << bad.error();
  EXPECT_NE(bad.error().find("nosuchformat"), std::string::npos) << bad.error();
  EXPECT_EQ(bad.error().find("ffmpeg version"), std::string::npos) << "the banner is left out: " << bad.error();

  ScopedEnv env;
  // Must come after the real conversions, which find ffmpeg through the search path. Now the
  // process cannot be started at all, which is worded differently from a run that failed.
  env.set("PATH", (home.root() / "empty").string());
  auto missing = host.call("download_media_stream", download_args(source.string(), "mp3", false));
  EXPECT_EQ(missing.error(), "Failed to run local conversion. Error: No such file or directory");
}

// A download folder that fills up during the conversion: ffmpeg still exits with 0 for MP3 and M4A after it
// could not finish the file, so the host must read its messages to know the result is cut short.
TEST(DownloadMediaStream, LocalConversionIntoAFullFolderFailsAndLeavesNothing) {
  TestHome home;
  fs::create_directories(home.downloads());
  // Mounted over the download folder before any conversion, so the results land on 64k of space.
  // The source lies outside it and does not use any of that space.
  testing::SmallTmpfs full(home.downloads(), "64k");
  // Mounting needs rights that many environments do not give; the test is then skipped, not
  // failed.
  if (!full.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  Host host;
  fs::path source = testing::make_tone(home.root() / "long tone.wav", 20, false);
  for (const std::string format : {"mp3", "m4a", "wav"}) {
    auto reply = host.call("download_media_stream", download_args(source.string(), format, false));
    ASSERT_FALSE(reply.ok()) << format << " reported success: " << reply->dump();
    EXPECT_EQ(reply.error().rfind("FFmpeg failed: ", 0), 0u) << reply.error();
    EXPECT_NE(reply.error().find("No space left on device"), std::string::npos) << reply.error();
    // An empty folder also matters for the next round: a leftover would take up space and blur
    // what that format did.
    EXPECT_TRUE(fs::is_empty(home.downloads())) << format << ": the cut-short file was left behind";
  }
}

// Range mode end to end: the stand-in yt-dlp gives the address of a real file on a loopback site and
// the real ffmpeg (linked into the tool folder) reads only the stretch.
TEST(DownloadMediaStream, RangeModeCutsTheStretchWithRealFfmpeg) {
  TestHome home;
  add_aria2c(home);
  fs::path site_root = home.root() / "site";
  fs::create_directories(site_root);
  // A video with a key frame every second, so that stream copy can start close to the wanted time.
  auto made = run_blocking(ToolRequest{"ffmpeg",
                                       {"-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:duration=10",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=160x120:rate=25:duration=10",
                                        "-c:v",
                                        "libx264",
                                        "-g",
                                        "25",
                                        "-pix_fmt",
                                        "yuv420p",
                                        "-preset",
                                        "ultrafast",
                                        "-c:a",
                                        "aac",
                                        "-movflags",
                                        "+faststart",
                                        (site_root / "clip.mp4").string()},
                                       {}});
  // Stops here if the source could not be made. It lasts 10 seconds and holds sound and picture,
  // and the expected lengths below are worked out from that.
  ASSERT_TRUE(made.ok() && made->success());
  testing::LoopbackMediaSite site(site_root);
  home.install_recorder("yt-dlp");
  // Range mode wants ffmpeg in the tool folder, so the system's copy is linked there.
  fs::create_symlink("/usr/bin/ffmpeg", home.tool_folder() / "ffmpeg");
  ScopedEnv env;
  // One address for a file with both streams, so sound and picture come from a single input here.
  // The page address in the calls is only logged by the recorder.
  env.set("PLENATRIX_RECORD_STDOUT", site.url("clip.mp4") + "\n");
  Host host;

  auto audio = host.call("download_media_stream", download_args("http://127.0.0.2/watch/1", "mp3", true, "2", "5"));
  ASSERT_TRUE(audio.ok()) << audio.error();
  auto cut = probe(audio->get<std::string>());
  // From 2 to 5 makes 3 seconds. Sound is encoded anew, so the cut can be exact and the allowance
  // small.
  EXPECT_NEAR(cut.duration, 3.0, 0.1);
  EXPECT_EQ(cut.stream_kinds, Strings{"audio"});

  auto video =
      host.call("download_media_stream", download_args("http://127.0.0.2/watch/1", "mp4", true, "00:00:04", ""));
  ASSERT_TRUE(video.ok()) << video.error();
  auto rest = probe(video->get<std::string>());
  // The end is empty, so the cut runs from 4 to the end of the 10 seconds.
  EXPECT_NEAR(rest.duration, 6.0, 0.5);  // stream copy starts at a key frame
  EXPECT_EQ(rest.stream_kinds, (Strings{"video", "audio"}));

  auto webm_video =
      host.call("download_media_stream", download_args("http://127.0.0.2/watch/1", "webm", true, "6", "8"));
  ASSERT_TRUE(webm_video.ok()) << webm_video.error();
  auto webm_video_facts = probe(webm_video->get<std::string>());
  EXPECT_NEAR(webm_video_facts.duration, 2.0, 0.1);
  EXPECT_EQ(webm_video_facts.stream_kinds, (Strings{"video", "audio"}));

  // Audio only from the combined stream, also where the stream would be copied: no picture is kept.
  auto m4a = host.call("download_media_stream", download_args("http://127.0.0.2/watch/1", "m4a", true, "2", "5"));
  ASSERT_TRUE(m4a.ok()) << m4a.error();
  // m4a copies the sound without encoding it, so the picture has to be left out explicitly.
  EXPECT_EQ(probe(m4a->get<std::string>()).stream_kinds, Strings{"audio"});

  auto webm =
      host.call("download_media_stream", download_args("http://127.0.0.2/watch/1", "webm_audio", true, "1", "3"));
  ASSERT_TRUE(webm.ok()) << webm.error();
  EXPECT_EQ(fs::path(webm->get<std::string>()).extension(), ".webm");
  auto webm_facts = probe(webm->get<std::string>());
  EXPECT_NEAR(webm_facts.duration, 2.0, 0.1);
  EXPECT_EQ(webm_facts.stream_kinds, Strings{"audio"});

  // A range that starts beyond the end: ffmpeg exits with 0 after encoding nothing; the cut fails and leaves
  // no file of headers only.
  auto files_now = [&] {
    std::set<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(home.root()))
      if (entry.is_regular_file()) files.insert(entry.path());
    return files;
  };
  // Taken after the successful cuts, so their results and the yt-dlp log are already in it and
  // only files from the failing calls can change it.
  auto before = files_now();
  auto beyond = host.call("download_media_stream", download_args("http://127.0.0.2/watch/1", "mp3", true, "30", "40"));
  ASSERT_FALSE(beyond.ok());
  EXPECT_EQ(beyond.error().rfind("FFmpeg slicing failed: ", 0), 0u) << beyond.error();
  EXPECT_NE(beyond.error().find("Output file is empty, nothing was encoded"), std::string::npos) << beyond.error();
  EXPECT_EQ(files_now(), before);

  // Stream copy past the end exits with 0 and leaves a file of headers that lasts nothing; a stretch that runs
  // past the end is far shorter than asked. Neither is reported as done, and neither file is left.
  struct Refused {
    const char* start;
    const char* end;
    std::string error;
  };
  // The source ends at 10. A range from 30 has nothing to copy; one from 8 to 40 asks for 32
  // seconds and can get 10 - 8 = 2. ffmpeg reports success for both, so the errors come from
  // checking the file and lack the "FFmpeg slicing failed" prefix.
  for (const auto& c : {Refused{"30", "40", "The fetched file holds no audio or video"},
                        Refused{"8", "40", "The fetched range lasts 2.0 s instead of the 32.0 s asked for"}}) {
    auto refused =
        host.call("download_media_stream", download_args("http://127.0.0.2/watch/1", "mp4", true, c.start, c.end));
    ASSERT_FALSE(refused.ok()) << c.start;
    EXPECT_EQ(refused.error(), c.error);
    EXPECT_EQ(files_now(), before) << c.start;
  }
  // The first argument is the length obtained, the second the length asked for. The values fit an
  // allowance of 2 seconds or a fifth of the request, whichever is larger: for 3 seconds, 5.0
  // passes and 5.1 does not; for 120 seconds the allowance is 24, so 96 passes and 95 does not.
  EXPECT_FALSE(far_from_asked(2.9, 3.0));
  EXPECT_FALSE(far_from_asked(5.0, 3.0));
  EXPECT_TRUE(far_from_asked(5.1, 3.0));
  EXPECT_FALSE(far_from_asked(96.0, 120.0));
  EXPECT_TRUE(far_from_asked(95.0, 120.0));
}

}  // namespace
}  // namespace plenatrix

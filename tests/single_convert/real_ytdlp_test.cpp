// End to end with Debian's yt-dlp and the real ffmpeg: a generated video served by a loopback "site" on
// 127.0.0.2 is downloaded into MP3 and MP4 through download_media_stream's download mode, and into a batch.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "app/dispatcher.h"
#include "app/host.h"
#include "core/desktop_shell.h"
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

// Sends whole commands through one HostRuntime and inspects the files they leave. `call` runs a
// command to its reply and `probe` asks ffprobe what a result contains. The test generates one
// short clip, serves it, and uses the same home and runtime for an MP3, an MP4, a batch and
// finally a link with no file behind it. The tool folder has to be filled before the first
// command, and the results of the single downloads are still in the downloads folder when the
// batch runs.
Reply call(HostRuntime& runtime, const std::string& name, json args) {
  // get() blocks this thread, so the runtime's executor has to be served by another one.
  return boost::asio::co_spawn(runtime.context().executor, invoke(runtime.context(), name, std::move(args)),
                               boost::asio::use_future)
      .get();
}

// The stream kinds and duration of a file, from the real ffprobe.
std::pair<Strings, double> probe(const fs::path& file) {
  auto run = run_blocking(ToolRequest{
      "ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()}, {}});
  // gtest's ASSERT macros work only in functions that return void, so a failure is thrown here;
  // gtest reports the exception as a failed test.
  if (!run || !run->success()) throw std::runtime_error("ffprobe failed on " + file.string());
  auto facts = json::parse(run->out_text());
  Strings kinds;
  // Kinds stay in the order of the streams in the file, and the expectations depend on that order.
  for (const auto& stream : facts.at("streams")) kinds.push_back(stream.at("codec_type").get<std::string>());
  // ffprobe writes the duration as a JSON string such as "4.000000", not as a number, hence
  // std::stod.
  return {kinds, std::stod(facts.at("format").at("duration").get<std::string>())};
}

TEST(RealYtDlp, DownloadsFromALoopbackSite) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  testing::TestHome home;
  fs::path tools = home.tool_folder();
  testing::install_real_tools(tools);

  fs::path site_root = home.root() / "site";
  fs::create_directories(site_root);
  auto made = run_blocking(ToolRequest{"ffmpeg",
                                       {"-hide_banner",
                                        "-loglevel",
                                        "error",
                                        "-y",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=frequency=440:duration=4",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc=size=160x120:rate=25:duration=4",
                                        "-c:v",
                                        "libx264",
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
  ASSERT_TRUE(made.ok() && made->success());
  testing::LoopbackMediaSite site(site_root);
  HostRuntime runtime(make_headless_shell({}));

  auto download = [&](const std::string& format) {
    return call(runtime, "download_media_stream",
                json{{"url", site.url("clip.mp4")},
                     {"format", format},
                     {"isTemp", false},
                     {"rangeStart", nullptr},
                     {"rangeEnd", nullptr}});
  };
  auto mp3 = download("mp3");
  ASSERT_TRUE(mp3.ok()) << mp3.error();
  EXPECT_EQ(*mp3, json((home.downloads() / "clip.mp3").string()));
  auto [audio_kinds, audio_seconds] = probe(home.downloads() / "clip.mp3");
  EXPECT_EQ(audio_kinds, Strings{"audio"});
  EXPECT_NEAR(audio_seconds, 4.0, 0.2);

  auto mp4 = download("mp4");
  ASSERT_TRUE(mp4.ok()) << mp4.error();
  EXPECT_EQ(*mp4, json((home.downloads() / "clip.mp4").string()));
  auto [video_kinds, video_seconds] = probe(home.downloads() / "clip.mp4");
  EXPECT_EQ(video_kinds, (Strings{"video", "audio"}));
  EXPECT_NEAR(video_seconds, 4.0, 0.2);

  // The batch with the same tools: two links with the same title and a local file, in list order.
  fs::path local = testing::make_tone(home.root() / "local.wav", 1);
  auto batch = call(runtime, "download_multiple_media_async",
                    json{{"urls", {site.url("clip.mp4"), local.string(), site.url("clip.mp4")}},
                         {"format", "mp3"},
                         {"archiveName", "real"}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(*batch, json("real.zip"));
  EXPECT_EQ(testing::zip_entry_names(home.downloads() / "real.zip"),
            (Strings{"clip.mp3", "local.mp3", "clip (2).mp3"}));

  auto missing = call(runtime, "download_media_stream",
                      json{{"url", site.url("gone.mp4")},
                           {"format", "mp3"},
                           {"isTemp", false},
                           {"rangeStart", nullptr},
                           {"rangeEnd", nullptr}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("Download failed: ", 0), 0u) << missing.error();
  EXPECT_NE(missing.error().find("404"), std::string::npos) << missing.error();
}

// A whole download of something yt-dlp takes for media but that holds no stream (an MP4 without a stream, as
// ffmpeg writes one for an empty input; a text served under a media name) fails explained and leaves no file.
TEST(RealYtDlp, AWholeDownloadWithoutAStreamFailsExplained) {
  if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
  testing::TestHome home;
  // The host's own check; with tags and cover art, yt-dlp's tagging of such a file fails first (below).
  home.switch_tags_off();
  fs::path tools = home.tool_folder();
  testing::install_real_tools(tools);

  fs::path site_root = home.root() / "site";
  fs::create_directories(site_root);
  auto made = run_blocking(ToolRequest{"ffmpeg",
                                       {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anullsrc",
                                        "-frames:a", "0", "-c:a", "aac", (site_root / "empty.mp4").string()},
                                       {}});
  ASSERT_TRUE(made.ok() && made->success());
  std::ofstream(site_root / "notes.mp4") << "These are notes, not a video.\n";
  testing::LoopbackMediaSite site(site_root);
  HostRuntime runtime(make_headless_shell({}));

  struct Case {
    std::string file;
    bool is_temp;
  };
  for (const auto& c : {Case{"empty.mp4", false}, Case{"notes.mp4", false}, Case{"empty.mp4", true}}) {
    SCOPED_TRACE(c.file + (c.is_temp ? " (temporary)" : ""));
    auto reply = call(runtime, "download_media_stream",
                      json{{"url", site.url(c.file)},
                           {"format", "mp4"},
                           {"isTemp", c.is_temp},
                           {"rangeStart", nullptr},
                           {"rangeEnd", nullptr}});
    ASSERT_FALSE(reply.ok()) << reply.value();
    EXPECT_EQ(reply.error(), "The fetched file holds no audio or video");
    EXPECT_TRUE(fs::is_empty(home.downloads())) << "a file was left in the download folder";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(home.temp(), ec), end; !ec && it != end; it.increment(ec))
      EXPECT_FALSE(it->is_regular_file() && it->path().extension() == ".mp4") << it->path();
  }
  // Tags and cover art on: yt-dlp cannot tag what holds no stream; the download fails all the same, leaving nothing.
  ASSERT_TRUE(call(runtime, "set_embed_metadata", {{"value", true}}).ok());
  auto tagged = call(runtime, "download_media_stream",
                     json{{"url", site.url("notes.mp4")}, {"format", "mp4"}, {"isTemp", false}});
  ASSERT_FALSE(tagged.ok()) << tagged.value();
  EXPECT_EQ(tagged.code(), ErrorCode::ToolFailed) << tagged.error();
  EXPECT_TRUE(fs::is_empty(home.downloads()));
}

}  // namespace
}  // namespace plenatrix

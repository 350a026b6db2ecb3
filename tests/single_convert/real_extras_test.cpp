// Subtitles, chapters, tags and cover art and file names end to end: Debian's yt-dlp (through the adapter) and
// the real ffmpeg read a loopback site on 127.0.0.2 (a page with <video> and a WebVTT <track>, a page whose
// JSON-LD names the title, author and thumbnail, an MP4 with two chapters served directly), and ffprobe reads
// what download_media_stream produced.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>

#include "app/dispatcher.h"
#include "app/host.h"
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

void ffmpeg(const Strings& args) {
  Strings all{"-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  auto run = run_blocking(ToolRequest{"ffmpeg", all, {}});
  if (!run || !run->success()) throw std::runtime_error("ffmpeg failed: " + (run ? run->err_text() : run.error()));
}

json ffprobe(const fs::path& file) {
  auto run = run_blocking(ToolRequest{
      "ffprobe", {"-v", "error", "-of", "json", "-show_streams", "-show_format", "-show_chapters", file.string()}, {}});
  if (!run || !run->success()) throw std::runtime_error("ffprobe failed on " + file.string());
  return json::parse(run->out_text());
}

int streams_of(const json& probed, const std::string& kind) {
  int count = 0;
  for (const auto& stream : probed.at("streams")) count += stream.at("codec_type") == kind;
  return count;
}

// The names in a folder, sorted.
Strings names_in(const fs::path& folder) {
  Strings names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A home with the real tools, a site of generated media and a host; a fresh home is a new install.
class RealExtras : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
    fs::path tools = home_.tool_folder();
    testing::install_real_tools(tools);
    root_ = home_.root() / "site";
    fs::create_directories(root_);
    ffmpeg({"-f",       "lavfi",   "-i",        "testsrc=size=160x120:rate=25:duration=3",
            "-f",       "lavfi",   "-i",        "sine=frequency=440:duration=3",
            "-c:v",     "libx264", "-g",        "5",
            "-pix_fmt", "yuv420p", "-preset",   "ultrafast",
            "-c:a",     "aac",     "-shortest", (root_ / "clip.mp4").string()});
    ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x64", "-frames:v", "1", (root_ / "cover.jpg").string()});
    std::ofstream(root_ / "subs.vtt") << "WEBVTT\n\n00:00:00.000 --> 00:00:01.500\nHello there\n\n"
                                         "00:00:01.500 --> 00:00:03.000\nSecond line\n";
    site_ = std::make_unique<testing::LoopbackMediaSite>(root_);
    std::ofstream(root_ / "page.html")
        << "<!DOCTYPE html><html><head><title>Night Drive</title></head><body>"
           "<video src=\"clip.mp4\" poster=\"cover.jpg\" controls>"
           "<track src=\"subs.vtt\" srclang=\"en\" kind=\"subtitles\" label=\"English\"></video></body></html>";
    runtime_ = std::make_unique<HostRuntime>(make_headless_shell({}));
  }

  // A page whose JSON-LD gives the title, the author (yt-dlp's uploader) and the thumbnail of clip.mp4.
  std::string song_page(const std::string& name, const std::string& title, const std::string& author) {
    json described{{"@context", "https://schema.org"},
                   {"@type", "VideoObject"},
                   {"name", title},
                   {"author", {{"@type", "Person"}, {"name", author}}},
                   {"thumbnailUrl", site_->url("cover.jpg")},
                   {"contentUrl", site_->url("clip.mp4")},
                   {"uploadDate", "2024-05-01"}};
    std::ofstream(root_ / name) << "<!DOCTYPE html><html><head><title>x</title><script type=\"application/ld+json\">"
                                << described.dump() << "</script></head><body>song</body></html>";
    return site_->url(name);
  }

  Reply call(const std::string& name, json args) {
    return boost::asio::co_spawn(runtime_->context().executor, invoke(runtime_->context(), name, std::move(args)),
                                 boost::asio::use_future)
        .get();
  }

  Reply download(const std::string& url, const std::string& format, json more = json::object()) {
    json args{{"url", url}, {"format", format}, {"isTemp", false}};
    args.update(more);
    return call("download_media_stream", args);
  }

  testing::TestHome home_;
  fs::path root_;
  std::unique_ptr<testing::LoopbackMediaSite> site_;
  std::unique_ptr<HostRuntime> runtime_;
};

TEST_F(RealExtras, SubtitlesEmbeddedInMp4AndAsSrtBesideMp3) {
  auto mp4 = download(site_->url("page.html"), "mp4", {{"subtitles", {{"languages", {"en"}}, {"embed", true}}}});
  ASSERT_TRUE(mp4.ok()) << mp4.error();
  fs::path video = mp4->get<std::string>();
  EXPECT_EQ(video.parent_path(), home_.downloads());
  json probed = ffprobe(video);
  EXPECT_EQ(streams_of(probed, "subtitle"), 1) << probed.dump();
  EXPECT_EQ(streams_of(probed, "audio"), 1);
  // Embedded: no subtitle file is left beside it.
  EXPECT_EQ(names_in(home_.downloads()), Strings{video.filename().string()});
  // (yt-dlp would take a video of the same name in the download folder as the download it extracts the audio
  // from, and remove it afterwards.)
  fs::remove(video);

  auto mp3 = download(site_->url("page.html"), "mp3", {{"subtitles", {{"languages", {"en"}}}}});
  ASSERT_TRUE(mp3.ok()) << mp3.error();
  fs::path audio = mp3->get<std::string>();
  fs::path srt = audio;
  srt.replace_extension(".en.srt");
  ASSERT_TRUE(fs::is_regular_file(srt)) << ::testing::PrintToString(names_in(home_.downloads()));
  std::ifstream in(srt);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("00:00:00,000 --> 00:00:01,500"), std::string::npos) << text;
  EXPECT_NE(text.find("Hello there"), std::string::npos);
  EXPECT_EQ(names_in(home_.downloads()), (Strings{srt.filename().string(), audio.filename().string()}));
  // The job's work folder went with it: nothing was left in the temporary folder.
  EXPECT_TRUE(names_in(home_.temp() / "VantorixTemp").empty());

  // A batch packs an entry's subtitles after its file.
  auto batch = call("download_multiple_media_async", {{"urls", {site_->url("page.html")}},
                                                      {"format", "mp3"},
                                                      {"archiveName", "with subtitles"},
                                                      {"subtitles", {{"languages", {"en"}}}}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(testing::zip_entry_names(home_.downloads() / "with subtitles.zip"),
            (Strings{"Night Drive (1).mp3", "Night Drive (1).en.srt"}));
}

TEST_F(RealExtras, ChaptersEmbeddedOrSplitIntoAFolder) {
  std::ofstream(root_ / "chapters.txt") << ";FFMETADATA1\ntitle=Two Parts\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\n"
                                           "END=1500\ntitle=Intro\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=1500\nEND=3000\n"
                                           "title=Outro: the end\n";
  ffmpeg({"-i", (root_ / "clip.mp4").string(), "-i", (root_ / "chapters.txt").string(), "-map_metadata", "1",
          "-map_chapters", "1", "-c", "copy", (root_ / "parts.mp4").string()});
  auto embedded = download(site_->url("parts.mp4"), "mp4", {{"chapters", "embed"}});
  ASSERT_TRUE(embedded.ok()) << embedded.error();
  EXPECT_EQ(ffprobe(embedded->get<std::string>()).at("chapters").size(), 2u);
  fs::remove(embedded->get<std::string>());

  auto split = download(site_->url("parts.mp4"), "mp4", {{"chapters", "split"}});
  ASSERT_TRUE(split.ok()) << split.error();
  fs::path folder = split->get<std::string>();
  EXPECT_EQ(folder, home_.downloads() / "parts");
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(names_in(folder), (Strings{"01 - Intro.mp4", "02 - Outro_ the end.mp4"}));
  for (const auto& name : names_in(folder)) {
    json probed = ffprobe(folder / name);
    EXPECT_EQ(streams_of(probed, "video"), 1) << name;
    EXPECT_LT(std::stod(probed.at("format").at("duration").get<std::string>()), 2.9) << name;
  }
  // Only the folder: the whole medium stayed in the work folder and went with it.
  EXPECT_EQ(names_in(home_.downloads()), Strings{"parts"});

  // A medium without chapters cannot be split, and leaves nothing.
  auto none = download(site_->url("clip.mp4"), "mp4", {{"chapters", "split"}});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "The medium has no chapters to split");
  EXPECT_EQ(names_in(home_.downloads()), Strings{"parts"});
}

TEST_F(RealExtras, TagsAndCoverArtInMp3WhileTheSwitchIsOn) {
  const std::string song = song_page("song.html", "Night Drive", "Ada Tone");
  // A new install: the switch is on.
  ASSERT_EQ(*call("get_embed_metadata", json::object()), json(true));
  auto tagged = download(song, "mp3");
  ASSERT_TRUE(tagged.ok()) << tagged.error();
  json probed = ffprobe(tagged->get<std::string>());
  const json& tags = probed.at("format").at("tags");
  EXPECT_EQ(tags.value("title", ""), "Night Drive") << probed.dump();
  EXPECT_EQ(tags.value("artist", ""), "Ada Tone");
  EXPECT_EQ(streams_of(probed, "video"), 1) << "the cover";
  int covers = 0;
  for (const auto& stream : probed.at("streams"))
    covers += stream.contains("disposition") && stream["disposition"].value("attached_pic", 0) == 1;
  EXPECT_EQ(covers, 1);
  fs::remove(tagged->get<std::string>());

  ASSERT_EQ(*call("set_embed_metadata", {{"value", false}}), json(false));
  auto plain = download(song, "mp3");
  ASSERT_TRUE(plain.ok()) << plain.error();
  probed = ffprobe(plain->get<std::string>());
  EXPECT_EQ(streams_of(probed, "video"), 0) << probed.dump();
  EXPECT_FALSE(probed.at("format").contains("tags") && probed["format"]["tags"].contains("artist"));
}

TEST_F(RealExtras, TheFileNamePatternNamesTheDownloadInsideTheDownloadFolder) {
  ASSERT_TRUE(call("set_embed_metadata", {{"value", false}}).ok());
  ASSERT_EQ(*call("set_file_name_pattern", {{"value", "{uploader} - {title}"}}), json("{uploader} - {title}"));
  auto named = download(song_page("song.html", "Night Drive", "Ada Tone"), "mp3");
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(fs::path(named->get<std::string>()), home_.downloads() / "Ada Tone - Night Drive.mp3");

  // Values that look like paths stay one name each, inside the download folder (and its one pattern folder).
  ASSERT_TRUE(call("set_file_name_pattern", {{"value", "{uploader}/{title}"}}).ok());
  auto hostile = download(song_page("evil.html", "../x/y", "../../up"), "mp3");
  ASSERT_TRUE(hostile.ok()) << hostile.error();
  fs::path file = fs::weakly_canonical(hostile->get<std::string>());
  const fs::path downloads = fs::weakly_canonical(home_.downloads());
  EXPECT_EQ(file.parent_path().parent_path(), downloads) << file;
  EXPECT_EQ(std::distance(file.begin(), file.end()), std::distance(downloads.begin(), downloads.end()) + 2) << file;
  EXPECT_FALSE(fs::exists(home_.root() / "x"));
  EXPECT_FALSE(fs::exists(home_.root() / "home" / "x"));
  EXPECT_FALSE(fs::exists(home_.root() / "up"));

  // A batch entry takes the pattern's file part (the archive is flat).
  auto batch = call(
      "download_multiple_media_async",
      {{"urls", {song_page("song2.html", "Night Drive", "Ada Tone")}}, {"format", "mp3"}, {"archiveName", "tagged"}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  EXPECT_EQ(testing::zip_entry_names(home_.downloads() / "tagged.zip"), Strings{"Night Drive.mp3"});
}

}  // namespace
}  // namespace plenatrix

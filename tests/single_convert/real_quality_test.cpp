// Quality choices end to end with Debian's yt-dlp and the real ffmpeg on a loopback site (127.0.0.2): a height
// picks the tallest rendition of an HLS master no higher than it (download and range mode), the editor's choice turns
// VP9/Opus into H.264/AAC (a download, a range, a batch entry), converts only the stream that needs it and copies an
// H.264/AAC source untouched, and an audio bitrate is the bitrate of the produced file.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tool_runner.h"
#include "tests/single_convert/loopback_media_site.h"
#include "tests/support/hls_fixture.h"
#include "tests/support/in_process_host.h"
#include "tests/support/test_home.h"
#include "tests/support/zip_reading.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

std::string run_tool(const std::string& tool, const Strings& args) {
  auto run = run_blocking(ToolRequest{tool, args, {}});
  if (!run || !run->success()) throw std::runtime_error(tool + " failed: " + (run ? run->err_text() : run.error()));
  return run->out_text();
}

// ffprobe's streams and format of a file.
json probe(const fs::path& file) {
  return json::parse(
      run_tool("ffprobe", {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()}));
}

json stream_of(const json& facts, const std::string& type) {
  for (const auto& stream : facts.at("streams"))
    if (stream.at("codec_type") == type) return stream;
  return nullptr;
}

// The checksum of each packet of a file's first stream of `kind` ("v", "a") as ffmpeg reads it without
// decoding: equal lists mean the stream was copied, never encoded again.
Strings packet_sums(const fs::path& file, const std::string& kind) {
  std::string text = run_tool("ffmpeg", {"-hide_banner", "-loglevel", "error", "-i", file.string(), "-map",
                                         "0:" + kind + ":0", "-c", "copy", "-f", "framemd5", "-"});
  Strings sums;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Each packet line ends with its size and checksum; the header lines ("#...") name the file's timebase.
    if (!line.empty() && line[0] != '#') sums.push_back(line.substr(line.rfind(',') + 1));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return sums;
}

// A short clip of the given codecs, made by the real ffmpeg.
void make_clip(const fs::path& path, const Strings& video_codec, const Strings& audio_codec) {
  Strings args{"-hide_banner", "-loglevel", "error", "-y",
               "-f",           "lavfi",     "-i",    "testsrc=size=320x240:rate=25:duration=2",
               "-f",           "lavfi",     "-i",    "anoisesrc=duration=2:color=pink:amplitude=0.3:sample_rate=48000"};
  args.insert(args.end(), video_codec.begin(), video_codec.end());
  args.insert(args.end(), audio_codec.begin(), audio_codec.end());
  args.push_back(path.string());
  run_tool("ffmpeg", args);
}

class RealQuality : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/yt-dlp")) GTEST_SKIP() << "Debian's yt-dlp is not installed";
    tools_ = home_.tool_folder();
    testing::install_real_tools(tools_);
    site_root_ = home_.root() / "site";
    fs::create_directories(site_root_);
  }

  // download_media_stream with the choice; the produced path.
  fs::path download(const std::string& name, const std::string& format, json quality, json extra = json::object()) {
    json args{{"url", site_->url(name)}, {"format", format}, {"isTemp", false}, {"quality", std::move(quality)}};
    args.update(extra);
    auto reply = host_->call("download_media_stream", args);
    if (!reply.ok()) throw std::runtime_error(args.dump() + ": " + reply.error());
    return reply->get<std::string>();
  }

  void serve() {
    site_ = std::make_unique<testing::LoopbackMediaSite>(site_root_);
    host_ = std::make_unique<testing::InProcessHost>();
  }

  testing::TestHome home_;
  fs::path tools_;
  fs::path site_root_;
  std::unique_ptr<testing::LoopbackMediaSite> site_;
  std::unique_ptr<testing::InProcessHost> host_;
};

TEST_F(RealQuality, AHeightPicksTheTallestHlsRenditionNoHigher) {
  std::string master = testing::make_hls_master(site_root_ / "hls", {360, 480, 720});
  serve();
  for (int height : {480, 720}) {
    SCOPED_TRACE(height);
    fs::path file = download("hls/" + master, "mp4", {{"height", height}});
    json video = stream_of(probe(file), "video");
    ASSERT_FALSE(video.is_null());
    EXPECT_EQ(video.at("height"), height);
    EXPECT_NE(stream_of(probe(file), "audio"), nullptr);
    fs::remove(file);
  }
  // Between renditions: the tallest no higher than asked.
  fs::path file = download("hls/" + master, "mp4", {{"height", 600}});
  EXPECT_EQ(stream_of(probe(file), "video").at("height"), 480);
  fs::remove(file);
  // The height comes before H.264: a 720-line VP9 rendition is given for 720 rather than the 360-line H.264 one,
  // which still is for a height between them.
  std::string mixed = testing::make_hls_master(site_root_ / "mixed", {360, 720}, 2, {720});
  fs::path tall = download("mixed/" + mixed, "mp4", {{"height", 720}});
  EXPECT_EQ(stream_of(probe(tall), "video").at("height"), 720);
  EXPECT_EQ(stream_of(probe(tall), "video").at("codec_name"), "vp9");
  fs::remove(tall);
  fs::path small = download("mixed/" + mixed, "mp4", {{"height", 480}});
  EXPECT_EQ(stream_of(probe(small), "video").at("height"), 360);
  EXPECT_EQ(stream_of(probe(small), "video").at("codec_name"), "h264");
  fs::remove(small);
  // Range mode's stream addresses are chosen the same way.
  fs::path stretch = download("hls/" + master, "mp4", {{"height", 480}}, {{"rangeStart", "0"}, {"rangeEnd", "2"}});
  EXPECT_EQ(stream_of(probe(stretch), "video").at("height"), 480);
}

TEST_F(RealQuality, TheEditorsChoiceGivesH264AndAacConvertingOnlyWhatIsNot) {
  make_clip(site_root_ / "vp9.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"},
            {"-c:a", "libopus"});
  make_clip(site_root_ / "avc.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
            {"-c:a", "aac", "-movflags", "+faststart"});
  make_clip(site_root_ / "mixed.mkv", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
            {"-c:a", "libopus"});
  serve();

  fs::path converted = download("vp9.webm", "mp4", {{"editor", true}});
  EXPECT_EQ(converted, home_.downloads() / "vp9.mp4");
  json facts = probe(converted);
  EXPECT_EQ(stream_of(facts, "video").at("codec_name"), "h264");
  EXPECT_EQ(stream_of(facts, "audio").at("codec_name"), "aac");
  EXPECT_NE(facts.at("format").at("format_name").get<std::string>().find("mp4"), std::string::npos);
  EXPECT_NEAR(std::stod(facts.at("format").at("duration").get<std::string>()), 2.0, 0.2);
  EXPECT_FALSE(fs::exists(home_.downloads() / "vp9.webm")) << "the source is not left beside it";
  // Range mode's stretch of the same source ends the same way.
  fs::path stretch = download("vp9.webm", "mp4", {{"editor", true}}, {{"rangeStart", "0.5"}, {"rangeEnd", "1.5"}});
  EXPECT_EQ(stretch.extension(), ".mp4");
  facts = probe(stretch);
  EXPECT_EQ(stream_of(facts, "video").at("codec_name"), "h264");
  EXPECT_EQ(stream_of(facts, "audio").at("codec_name"), "aac");
  fs::remove(stretch);

  // An H.264/AAC source is copied: both streams' packets are the source's, byte for byte.
  fs::path copied = download("avc.mp4", "mp4", {{"editor", true}});
  EXPECT_EQ(copied, home_.downloads() / "avc.mp4");
  for (const std::string kind : {"v", "a"}) {
    Strings source = packet_sums(site_root_ / "avc.mp4", kind);
    ASSERT_GT(source.size(), 10u) << kind;
    EXPECT_EQ(packet_sums(copied, kind), source) << kind;
  }

  // H.264 with Opus: the video is copied, only the audio becomes AAC.
  fs::path mixed = download("mixed.mkv", "mp4", {{"editor", true}});
  EXPECT_EQ(mixed, home_.downloads() / "mixed.mp4");
  facts = probe(mixed);
  EXPECT_EQ(stream_of(facts, "audio").at("codec_name"), "aac");
  Strings source = packet_sums(site_root_ / "mixed.mkv", "v");
  ASSERT_GT(source.size(), 10u);
  EXPECT_EQ(packet_sums(mixed, "v"), source);
  EXPECT_FALSE(fs::exists(home_.downloads() / "mixed.mkv"));

  // A batch's entries end the same way: the archive holds the converted file, nothing of its source.
  auto batch = host_->call("download_multiple_media_async", json{{"urls", {site_->url("vp9.webm")}},
                                                                 {"format", "mp4"},
                                                                 {"archiveName", "editor"},
                                                                 {"quality", {{"editor", true}}}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  auto entries = testing::read_zip(home_.downloads() / "editor.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "vp9.mp4");
  const fs::path unpacked = home_.root() / "unpacked.mp4";
  std::ofstream(unpacked, std::ios::binary) << entries[0].content;
  facts = probe(unpacked);
  EXPECT_EQ(stream_of(facts, "video").at("codec_name"), "h264");
  EXPECT_EQ(stream_of(facts, "audio").at("codec_name"), "aac");
}

TEST_F(RealQuality, AnAudioBitrateIsTheProducedFilesBitrate) {
  // The source's AAC is at 256 kbit/s: an M4A at 128 is encoded again, not copied.
  make_clip(site_root_ / "clip.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
            {"-c:a", "aac", "-b:a", "256k"});
  serve();
  const double source = std::stod(stream_of(probe(site_root_ / "clip.mp4"), "audio").at("bit_rate").get<std::string>());
  EXPECT_GT(source, 200000);
  struct Case {
    std::string format;
    int kbits;
    std::string codec;
  };
  for (const Case& c : {Case{"mp3", 128, "mp3"}, Case{"mp3", 320, "mp3"}, Case{"m4a", 128, "aac"}}) {
    SCOPED_TRACE(c.format + " " + std::to_string(c.kbits));
    fs::path file = download("clip.mp4", c.format, {{"audioBitrate", c.kbits}});
    json facts = probe(file);
    json audio = stream_of(facts, "audio");
    ASSERT_FALSE(audio.is_null());
    EXPECT_EQ(audio.at("codec_name"), c.codec);
    EXPECT_EQ(stream_of(facts, "video"), nullptr);
    const double rate = std::stod(audio.at("bit_rate").get<std::string>());
    EXPECT_NEAR(rate, c.kbits * 1000.0, c.kbits * 100.0);
    fs::remove(file);
  }
}

}  // namespace
}  // namespace plenatrix

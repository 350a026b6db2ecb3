// Waveform data: point counts and reduction on raw samples, and the command on generated media.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>

#include "smart_cutter/waveform.h"
#include "tests/smart_cutter/cutter_host.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::CutterHost;
using testing::ffmpeg_make;

std::string samples(const std::vector<std::int16_t>& values) {
  std::string bytes;
  for (auto v : values) {
    auto u = static_cast<std::uint16_t>(v);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

TEST(Waveform, PointCountsByLength) {
  struct Case {
    std::size_t seconds;
    std::size_t points;
  };
  for (auto c : {Case{1, 500}, Case{30, 3000}, Case{60, 3750}, Case{600, 37500}, Case{3600, 35295}}) {
    std::string bytes(c.seconds * 1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 2) bytes[i] = static_cast<char>(i % 200);
    auto points = reduce_waveform(bytes);
    EXPECT_EQ(points.size(), c.points) << c.seconds << " s";
    EXPECT_EQ(waveform_duration(bytes.size() / 2), static_cast<double>(c.seconds));
    EXPECT_FLOAT_EQ(*std::max_element(points.begin(), points.end()), 0.85f);
  }
}

TEST(Waveform, ReductionOfSingleSampleChunks) {
  // 500 samples: chunks of one, so each raw point is |sample| and the loudest (|-32768|) becomes 0.85.
  std::vector<std::int16_t> values(500, 0);
  values[0] = -32768;
  values[1] = 16384;
  values[2] = -100;
  std::string bytes = samples(values) + "\x7f";  // a trailing odd byte is ignored
  auto points = reduce_waveform(bytes);
  ASSERT_EQ(points.size(), 500u);
  EXPECT_FLOAT_EQ(points[0], 0.85f);
  EXPECT_FLOAT_EQ(points[1], std::pow(0.5f, 0.55f) * 0.85f);
  EXPECT_FLOAT_EQ(points[2], std::pow(100.0f / 32768.0f, 0.55f) * 0.85f);
  EXPECT_EQ(points[3], 0.0f);

  EXPECT_TRUE(reduce_waveform("\x01").empty());
  auto silent = reduce_waveform(std::string(60000, '\0'));
  EXPECT_EQ(silent.size(), 3750u);
  EXPECT_TRUE(std::all_of(silent.begin(), silent.end(), [](float p) { return p == 0.0f; }));
}

TEST(Waveform, ChunkMixesPeakAndRms) {
  // 60 s: chunks of 8. One chunk holds 8 and 0,0,…: peak 8, rms sqrt(64/8); the other chunks are silent.
  std::vector<std::int16_t> values(30000, 0);
  values[8] = 8;
  auto points = reduce_waveform(samples(values));
  ASSERT_EQ(points.size(), 3750u);
  EXPECT_FLOAT_EQ(points[1], 0.85f);
  EXPECT_EQ(points[0], 0.0f);
  EXPECT_EQ(points[2], 0.0f);
  // Two chunks of different shape: the normalised ratio follows 0.7·peak + 0.3·rms.
  values[16] = 8;
  values[17] = 8;
  points = reduce_waveform(samples(values));
  float lone = 0.7f * 8 + 0.3f * std::sqrt(64.0f / 8);
  float pair = 0.7f * 8 + 0.3f * std::sqrt(128.0f / 8);
  EXPECT_FLOAT_EQ(points[2], 0.85f);
  EXPECT_FLOAT_EQ(points[1], std::pow(lone / pair, 0.55f) * 0.85f);
}

TEST(WaveformCommand, OutputIntoMemoryEqualsPipeCapture) {
  // The decode's output goes to an in-memory file instead of a pipe; both captures must agree.
  ToolRequest request{"sh", {"-c", "head -c 3000001 /dev/urandom | tee /dev/stderr; echo done >&2; exit 3"}, {}};
  auto piped = run_blocking(request);
  request.output_to_memory = true;
  auto in_memory = run_blocking(request);
  ASSERT_TRUE(piped && in_memory);
  EXPECT_EQ(in_memory->exit_code, 3);
  EXPECT_EQ(in_memory->out.size(), 3000001u);
  EXPECT_EQ(in_memory->err, in_memory->out + "done\n");
  EXPECT_EQ(piped->out.size(), 3000001u);
  EXPECT_EQ(piped->err, piped->out + "done\n");
}

TEST(WaveformCommand, GeneratedMedia) {
  CutterHost host;
  const fs::path dir = host.home.root();
  testing::make_tone(dir / "one.wav", 1);
  testing::make_tone(dir / "minute.mp3", 60);
  ffmpeg_make({"-f", "lavfi", "-i", "anullsrc=r=44100:cl=mono", "-t", "5", (dir / "silence.wav").string()});
  ffmpeg_make(
      {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=10:duration=2", "-c:v", "mpeg4", (dir / "mute.mp4").string()});
  testing::make_tone(dir / "clip.mp4", 2, true);
  ffmpeg_make({"-i", (dir / "minute.mp3").string(), "-f", "lavfi", "-i", "color=c=red:size=32x32:duration=1",
               "-frames:v", "1", "-map", "0:a", "-map", "1:v", "-c:a", "copy", "-c:v", "mjpeg", "-disposition:v",
               "attached_pic", (dir / "cover.mp3").string()});

  struct Case {
    std::string path;
    std::size_t points;
    double duration;
    bool is_video;
    bool silent;
  };
  const Case cases[] = {
      {dir.string() + "//one.wav", 500, 1.0, false, false},
      {(dir / "minute.mp3").string(), 3750, 60.0, false, false},
      {(dir / "silence.wav").string(), 2500, 5.0, false, true},
      {(dir / "clip.mp4").string(), 0, 2.0, true, false},  // 0: one point per sample
      {(dir / "cover.mp3").string(), 3750, 60.0, true, false},
  };
  for (const auto& c : cases) {
    auto reply = host.call("get_media_waveform", {{"path", c.path}});
    ASSERT_TRUE(reply) << c.path << ": " << reply.error();
    const auto& data = *reply;
    EXPECT_EQ(data.dump().substr(0, 15), R"({"amplitudes":[)");
    std::vector<std::string> keys;
    for (auto it = data.begin(); it != data.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"amplitudes", "duration", "file_path", "is_video"}));
    EXPECT_EQ(data["file_path"], c.path);
    EXPECT_EQ(data["is_video"], c.is_video) << c.path;
    // The AAC track of the video is a little longer than its tone (encoder padding).
    EXPECT_NEAR(data["duration"].get<double>(), c.duration, 0.05) << c.path;
    const double points = c.points ? c.points : data["duration"].get<double>() * 500;
    EXPECT_EQ(static_cast<double>(data["amplitudes"].size()), points) << c.path;
    double highest = 0;
    for (const auto& a : data["amplitudes"]) highest = std::max(highest, a.get<double>());
    EXPECT_EQ(highest, c.silent ? 0.0 : 0.85) << c.path;
  }

  auto mute = host.call("get_media_waveform", {{"path", (dir / "mute.mp4").string()}});
  ASSERT_FALSE(mute);
  EXPECT_EQ(mute.error(), "Could not extract any audio data from this file");
  std::ofstream(dir / "text.mp3") << "this is not audio\n";
  auto text = host.call("get_media_waveform", {{"path", (dir / "text.mp3").string()}});
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "Could not extract any audio data from this file");
  // A folder is no file: refused before the tools start.
  auto folder = host.call("get_media_waveform", {{"path", dir.string()}});
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "File does not exist");
}

TEST(WaveformCommand, MissingFileStartsNoTool) {
  CutterHost host;
  host.home.install_recorder("ffprobe");
  host.home.install_recorder("ffmpeg");
  auto reply = host.call("get_media_waveform", {{"path", (host.home.root() / "nothing.mp3").string()}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "File does not exist");
  EXPECT_TRUE(host.home.recorded("ffprobe").empty());
  EXPECT_TRUE(host.home.recorded("ffmpeg").empty());
}

TEST(WaveformCommand, ExactToolArgumentsAndMissingFfmpeg) {
  CutterHost host;
  auto file = testing::make_tone(host.home.root() / "a b.wav", 1);
  host.home.install_recorder("ffprobe");
  host.home.install_recorder("ffmpeg");
  auto reply = host.call("get_media_waveform", {{"path", file.string()}});
  ASSERT_FALSE(reply);  // the stand-in decodes nothing
  EXPECT_EQ(reply.error(), "Could not extract any audio data from this file");
  ASSERT_EQ(host.home.recorded("ffprobe").size(), 1u);
  EXPECT_EQ(host.home.recorded("ffprobe")[0]["argv"],
            nlohmann::json({"-v", "error", "-select_streams", "v", "-show_entries", "stream=codec_name", "-of",
                            "default=noprint_wrappers=1:nokey=1", file.string()}));
  ASSERT_EQ(host.home.recorded("ffmpeg").size(), 1u);
  EXPECT_EQ(host.home.recorded("ffmpeg")[0]["argv"],
            nlohmann::json({"-i", file.string(), "-ar", "500", "-ac", "1", "-f", "s16le", "-"}));

  // Without any ffmpeg the start failure is reported.
  fs::remove(host.home.tool_folder() / "ffmpeg");
  std::optional<testing::ScopedEnv> no_search_path(std::in_place, "PATH", host.home.root().string());
  reply = host.call("get_media_waveform", {{"path", file.string()}});
  no_search_path.reset();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Failed to execute ffmpeg: No such file or directory");
}

TEST(WaveformCommand, ExtensionFallbackWithoutFfprobe) {
  CutterHost host;
  const fs::path dir = host.home.root();
  testing::make_tone(dir / "song.MKV", 1);
  testing::make_tone(dir / "song.mp3", 1);
  fs::create_symlink("/usr/bin/ffmpeg", host.home.tool_folder() / "ffmpeg");
  testing::ScopedEnv no_search_path("PATH", (dir / "empty").string());
  struct Case {
    fs::path file;
    bool is_video;
  };
  for (const auto& c : {Case{dir / "song.MKV", true}, Case{dir / "song.mp3", false}}) {
    auto reply = host.call("get_media_waveform", {{"path", c.file.string()}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ((*reply)["is_video"], c.is_video) << c.file;
  }
  EXPECT_TRUE(has_video_extension("x.WebM"));
  for (const char* video : {"x.flv", "x.WMV", "x.hevc", "x.m4v", "x.ts"})
    EXPECT_TRUE(has_video_extension(video)) << video;
  for (const char* audio : {"x.flac", "x.Opus", "x.wma", "x.png"}) EXPECT_FALSE(has_video_extension(audio)) << audio;
  EXPECT_FALSE(has_video_extension("x"));
  EXPECT_FALSE(has_video_extension("x.\xff"));
  EXPECT_FALSE(has_video_extension("mp4"));
}

}  // namespace
}  // namespace plenatrix

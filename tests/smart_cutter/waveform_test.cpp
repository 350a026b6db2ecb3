// Waveform data: point counts, slots and reduction on raw samples, the split decode, and the command on generated
// media.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <thread>

#include "smart_cutter/waveform.h"
#include "smart_cutter/waveform_cache.h"
#include "smart_cutter/waveform_decode.h"
#include "tests/smart_cutter/cutter_host.h"
#include "tests/support/run_task.h"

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

// How far a point of a split decode may lie from the same point of one run: float rounding only.
constexpr float kSplitTolerance = 1e-6f;

// The drawn height of a steady sine of amplitude `a` (of full scale): 0.7·peak + 0.3·rms, shaped.
float tone_height(float a) { return std::pow(0.7f * a + 0.3f * a / std::sqrt(2.0f), 0.55f) * 0.85f; }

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
    // Heights are against full scale: the loudest chunk peaks at 198 of 32768.
    const float highest = *std::max_element(points.begin(), points.end());
    EXPECT_GT(highest, std::pow(0.7f * 198 / 32768, 0.55f) * 0.85f);
    EXPECT_LE(highest, std::pow(198.0f / 32768, 0.55f) * 0.85f);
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
  const float lone = 0.7f * 8 + 0.3f * std::sqrt(64.0f / 8);
  EXPECT_FLOAT_EQ(points[1], std::pow(lone / 32768, 0.55f) * 0.85f);
  EXPECT_EQ(points[0], 0.0f);
  EXPECT_EQ(points[2], 0.0f);
  // Two chunks of different shape: each follows 0.7·peak + 0.3·rms against full scale, not against the loudest.
  values[16] = 8;
  values[17] = 8;
  points = reduce_waveform(samples(values));
  const float pair = 0.7f * 8 + 0.3f * std::sqrt(128.0f / 8);
  EXPECT_FLOAT_EQ(points[2], std::pow(pair / 32768, 0.55f) * 0.85f);
  EXPECT_FLOAT_EQ(points[1], std::pow(lone / 32768, 0.55f) * 0.85f);
}

TEST(Waveform, SlotsOfSamplesAtTheirOwnRate) {
  // At 44100 Hz slot s holds the samples i with ⌊i·500 ÷ 44100⌋ = s: 0 … 88 in the first, 89 … 176 in the second.
  std::vector<std::int16_t> values(44100, 0);
  values[88] = -20000;
  values[89] = 300;
  values[176] = 300;
  values[177] = 7;
  const std::string bytes = samples(values);
  // Fed in uneven pieces (odd byte counts) it folds the same as in one piece.
  PeakSlotter whole(44100);
  whole.add(bytes);
  PeakSlotter pieces(44100);
  for (std::size_t at = 0; at < bytes.size(); at += 777) pieces.add(std::string_view(bytes).substr(at, 777));
  for (PeakSlotter* slotter : {&whole, &pieces}) {
    EXPECT_EQ(slotter->samples(), 44100u);
    auto slots = slotter->take();
    ASSERT_EQ(slots.size(), 500u);
    EXPECT_EQ(slots[0].peak, 20000.0f);
    EXPECT_FLOAT_EQ(slots[0].squares, 20000.0f * 20000.0f / 89);
    EXPECT_EQ(slots[1].peak, 300.0f);
    EXPECT_FLOAT_EQ(slots[1].squares, 2 * 300.0f * 300.0f / 88);
    EXPECT_EQ(slots[2].peak, 7.0f);
    EXPECT_EQ(slots[3].peak, 0.0f);
  }
  // Skipped samples count for nothing: the second slot's samples then open the first slot.
  PeakSlotter skipping(44100, 89);
  skipping.add(bytes);
  EXPECT_EQ(skipping.samples(), 44100u - 89);
  EXPECT_EQ(skipping.take()[0].peak, 300.0f);

  // Steps are rounded to the nearest, as ffmpeg's resampler counted them for these lengths.
  struct Case {
    std::uint64_t samples;
    int rate;
    std::uint64_t steps;
  };
  for (auto c : {Case{2646000, 44100, 30000}, Case{112565, 48000, 1173}, Case{171329, 22050, 3885},
                 Case{8010, 8000, 501}, Case{44096, 44100, 500}, Case{36750, 11025, 1667}})
    EXPECT_EQ(steps_of(c.samples, c.rate), c.steps) << c.samples << " at " << c.rate;
}

TEST(Waveform, StretchesByLengthAndCores) {
  struct Case {
    std::optional<double> duration;
    unsigned cores;
    unsigned stretches;
  };
  const Case cases[] = {{std::nullopt, 8, 1}, {59.9, 8, 1}, {60, 2, 2},   {60, 1, 1},    {89, 4, 2},
                        {600, 2, 2},          {600, 0, 1},  {3600, 4, 4}, {3600, 64, 8}, {1e300, 3, 3}};
  for (const auto& c : cases)
    EXPECT_EQ(waveform_stretches(c.duration, c.cores), c.stretches) << c.duration.value_or(-1) << " s, " << c.cores;
}

TEST(WaveformDecode, SplitEqualsSingleRunAtEveryBucket) {
  // Ten minutes of a quiet tone with loud passages across every join of two, three and four stretches.
  CutterHost host;
  const fs::path file = host.home.root() / "ten.mp3";
  ffmpeg_make({"-f", "lavfi", "-i",
               "sine=f=440:sample_rate=44100:d=600,volume=0.05,volume=18:enable='between(t,148,152)+"
               "between(t,198,203)+between(t,298,303)+between(t,398,402)+between(t,448,452)'",
               "-b:a", "128k", file.string()});
  auto single = testing::run_task(decode_peaks(file.string(), 44100, 600.0, 1, nullptr));
  ASSERT_TRUE(single) << single.error();
  const auto steps = steps_of(single->samples, 44100);
  ASSERT_EQ(steps, 300000u);
  const auto expected = reduce_slots(single->slots, steps);
  ASSERT_EQ(expected.size(), 37500u);  // chunks of 8 steps
  for (unsigned stretches : {2u, 3u, 4u}) {
    auto split = testing::run_task(decode_peaks(file.string(), 44100, 600.0, stretches, nullptr));
    ASSERT_TRUE(split) << split.error();
    EXPECT_EQ(split->samples, single->samples) << stretches;
    const auto points = reduce_slots(split->slots, steps_of(split->samples, 44100));
    ASSERT_EQ(points.size(), expected.size()) << stretches;
    std::size_t off = 0;
    for (std::size_t i = 0; i < points.size(); ++i)
      if (std::fabs(points[i] - expected[i]) > kSplitTolerance) {
        if (off++ < 5)
          ADD_FAILURE() << stretches << " stretches, point " << i << ": " << points[i] << " against " << expected[i];
      }
    EXPECT_EQ(off, 0u) << stretches;
  }
  // The joins lie within loud passages: the points there are loud in both.
  for (double join : {150.0, 200.0, 300.0, 400.0, 450.0})
    EXPECT_GT(expected[static_cast<std::size_t>(join * 500 / 8)], 0.2f) << join;
}

TEST(WaveformDecode, AFailedStretchEndsTheOthers) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: one stretch";
  // The first stretch's ffmpeg is killed at once; every later stretch's would wait for ever. The command
  // answers only once all its runs have ended, so it answers only when the failure ended the waiting ones.
  CutterHost host;
  const fs::path file = testing::make_tone(host.home.root() / "minutes.mp3", 120);
  fs::create_symlink("/usr/bin/ffprobe", host.home.tool_folder() / "ffprobe");
  const fs::path ffmpeg = host.home.tool_folder() / "ffmpeg";
  std::ofstream(ffmpeg) << "#!/bin/sh\nif [ \"$1\" = \"-i\" ]; then kill -KILL $$; fi\nexec sleep 86399\n";
  fs::permissions(ffmpeg, fs::perms::owner_all);
  auto reply = host.call("get_media_waveform", {{"path", file.string()}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "ffmpeg was stopped (SIGKILL)");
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
    // Drawn against full scale: the generated tone is at 1/8 of it.
    EXPECT_NEAR(highest, c.silent ? 0.0 : tone_height(0.125f), 0.02) << c.path;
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

TEST(WaveformCommand, TonesDrawAtTheirLevel) {
  // Tones at −6 dBFS draw at the height of their level, at 440 Hz and at 5 kHz alike (a decode resampled to
  // 500 Hz would hold nothing of either), in a sound file and in a video's AAC track.
  CutterHost host;
  struct Case {
    const char* name;
    int frequency;
    bool with_video;
  };
  for (auto c : {Case{"low.wav", 440, false}, Case{"high.mp3", 5000, false}, Case{"low.mp4", 440, true},
                 Case{"high.mp4", 5000, true}}) {
    const fs::path file = host.home.root() / c.name;
    std::vector<std::string> args{"-f", "lavfi", "-i",
                                  "sine=f=" + std::to_string(c.frequency) + ":sample_rate=44100:d=4,volume=4"};
    if (c.with_video)
      args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=black:size=32x32:rate=10:duration=4", "-c:v", "mpeg4"});
    args.push_back(file.string());
    ffmpeg_make(args);
    auto reply = host.call("get_media_waveform", {{"path", file.string()}});
    ASSERT_TRUE(reply) << c.name << ": " << reply.error();
    std::vector<double> points;
    for (const auto& a : (*reply)["amplitudes"]) points.push_back(a.get<double>());
    ASSERT_GE(points.size(), 2000u) << c.name;
    // Leave out the first and last tenth of a second: encoder padding and fades.
    std::size_t near = 0;
    const std::size_t edge = points.size() / 40;
    for (std::size_t i = edge; i + edge < points.size(); ++i)
      if (std::fabs(points[i] - tone_height(0.5f)) <= 0.03) ++near;
    EXPECT_EQ(near, points.size() - 2 * edge) << c.name;
  }
}

std::size_t kept_entries(const fs::path& folder) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

TEST(WaveformCache, ReopeningAnswersFromTheCacheAndAChangedFileIsRecomputed) {
  CutterHost host;
  const fs::path file = testing::make_tone(host.home.root() / "song.mp3", 3);
  auto first = host.call("get_media_waveform", {{"path", file.string()}});
  ASSERT_TRUE(first) << first.error();
  const auto folder = waveform_cache_folder();
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, host.home.root() / "home" / ".cache" / "Brindlewick" / "Vantorix" / "waveforms");
  EXPECT_EQ(kept_entries(*folder), 1u);

  // With stand-ins that decode nothing in place of the tools, the same file still answers, from the cache,
  // and the same answer, also when named by another spelling of its path.
  host.home.install_recorder("ffprobe");
  host.home.install_recorder("ffmpeg");
  auto again = host.call("get_media_waveform", {{"path", file.string()}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->dump(), first->dump());
  const std::string other_spelling = (file.parent_path() / "." / file.filename()).string();
  auto spelled = host.call("get_media_waveform", {{"path", other_spelling}});
  ASSERT_TRUE(spelled) << spelled.error();
  EXPECT_EQ((*spelled)["amplitudes"], (*first)["amplitudes"]);
  EXPECT_EQ((*spelled)["file_path"], other_spelling);
  EXPECT_TRUE(host.home.recorded("ffprobe").empty());
  EXPECT_TRUE(host.home.recorded("ffmpeg").empty());

  // Touched (a new modification time, the same bytes): decoded again, by the stand-ins this time.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  auto touched = host.call("get_media_waveform", {{"path", file.string()}});
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error(), "Could not extract any audio data from this file");
  EXPECT_EQ(host.home.recorded("ffmpeg").size(), 1u);
}

TEST(WaveformCache, TheLeastRecentlyUsedGoBeyondTheBound) {
  testing::TestHome home;
  const fs::path folder = home.root() / "kept";
  WaveformData data{std::vector<float>(3000, 0.5f), 50.0, "", false};
  auto key = [](const char* name) { return WaveformKey{std::string("/media/") + name, 1000, 42}; };
  const auto now = fs::file_time_type::clock::now();
  keep_waveform(folder, key("a.mp3"), data);
  for (const auto& entry : fs::directory_iterator(folder))
    fs::last_write_time(entry.path(), now - std::chrono::hours(2));
  keep_waveform(folder, key("b.mp3"), data);
  std::uintmax_t entry_size = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    entry_size = entry.file_size();
    if (fs::last_write_time(entry.path()) > now - std::chrono::hours(2))
      fs::last_write_time(entry.path(), now - std::chrono::hours(1));
  }
  // Reading "a" makes it the most recently used; "b" is then the oldest and goes when "c" comes beyond the bound.
  auto a = read_kept_waveform(folder, key("a.mp3"));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->amplitudes, data.amplitudes);
  EXPECT_EQ(a->duration, 50.0);
  keep_waveform(folder, key("c.mp3"), data, entry_size * 5 / 2);
  EXPECT_EQ(kept_entries(folder), 2u);
  EXPECT_TRUE(read_kept_waveform(folder, key("a.mp3")));
  EXPECT_FALSE(read_kept_waveform(folder, key("b.mp3")));
  EXPECT_TRUE(read_kept_waveform(folder, key("c.mp3")));
  // Another size or time of the same path is another key.
  EXPECT_FALSE(read_kept_waveform(folder, WaveformKey{"/media/a.mp3", 1001, 42}));
  EXPECT_FALSE(read_kept_waveform(folder, WaveformKey{"/media/a.mp3", 1000, 43}));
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
  ASSERT_FALSE(reply);  // the stand-ins tell and decode nothing: one run at the fallback rate
  EXPECT_EQ(reply.error(), "Could not extract any audio data from this file");
  ASSERT_EQ(host.home.recorded("ffprobe").size(), 1u);
  EXPECT_EQ(host.home.recorded("ffprobe")[0]["argv"],
            nlohmann::json({"-v", "error", "-show_entries", "stream=codec_type,sample_rate:format=duration", "-of",
                            "json", file.string()}));
  ASSERT_EQ(host.home.recorded("ffmpeg").size(), 1u);
  EXPECT_EQ(host.home.recorded("ffmpeg")[0]["argv"], nlohmann::json({"-i", file.string(), "-ar", "48000", "-ac", "1",
                                                                     "-f", "s16le", "-flush_packets", "0", "-"}));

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

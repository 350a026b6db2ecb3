// Drop slicing: meter-line parsing, peak choice and clip windows on known series, and the engine on generated tracks.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "core/file_io.h"
#include "smart_cutter/drop_analysis.h"
#include "smart_cutter/drop_slicer.h"
#include "tests/smart_cutter/cutter_host.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::CutterHost;
using Strings = std::vector<std::string>;

// A line as ffmpeg's ebur128 meter prints it.
std::string meter_line(double t, double m) {
  char line[300];
  // %-10g keeps six significant digits, so a time such as 299.9 comes back unchanged from the
  // text. The same loudness goes into M and S, and snprintf cuts off rather than overruns the
  // buffer.
  std::snprintf(
      line, sizeof line,
      "[Parsed_ebur128_0 @ 0x55f93ad10440] t: %-10g TARGET:-23 LUFS    M:%6.1f S:%6.1f     I: -22.2 LUFS       "
      "LRA:   0.0 LU  FTPK: -18.5 dBFS  TPK: -18.5 dBFS\n",
      t, m, m);
  return line;
}

// A series every 0.1 s up to `end` at `base` LUFS, with the given (time, loudness) points replaced.
std::vector<LoudnessPoint> series_of(double end, double base, std::vector<LoudnessPoint> marks) {
  std::vector<LoudnessPoint> series;
  // Times are computed from an integer counter, so no rounding error builds up over thousands of
  // steps. The first point is at 0.1 s and the last at `end`: 12 s gives 120 points.
  for (int i = 1; i <= static_cast<int>(end * 10 + 0.5); ++i) {
    LoudnessPoint p{i / 10.0, base};
    // A mark takes effect only if its time falls on the 0.1 s grid; for two marks at the same time
    // the later one in the list wins.
    for (const auto& m : marks)
      if (std::fabs(m.time - p.time) < 1e-9) p.loudness = m.loudness;
    series.push_back(p);
  }
  return series;
}

// The order is kept, so comparisons also check that peaks come in the order they were chosen.
std::vector<double> times_of(const std::vector<LoudnessPoint>& points) {
  std::vector<double> times;
  for (const auto& p : points) times.push_back(p.time);
  return times;
}

TEST(DropAnalysis, MeterLines) {
  struct Case {
    std::string line;
    std::optional<std::pair<double, double>> point;
  };
  // A point needs both a time and an M value. The labels may come in either order, with or without
  // a space before the number.
  const Case cases[] = {
      {"t: 12.3 TARGET:-23 LUFS M:-18.2 S:-20.0", std::pair{12.3, -18.2}},
      {"[Parsed_ebur128_0 @ 0x1] t: 4.69998    TARGET:-23 LUFS    M: -22.2 S: -22.2", std::pair{4.69998, -22.2}},
      {"t:7.5 M:-3", std::pair{7.5, -3.0}},
      {"TARGET:-23 M:-18.2 t: 1", std::pair{1.0, -18.2}},
      {"TARGET:-23 LUFS M:-18.2", std::nullopt},  // TARGET: is not a time label
      {"M:-18.2 S:-20", std::nullopt},
      {"t: 3 M:", std::nullopt},
      {"t: 3 M: abc", std::nullopt},
      {"t: 3 M:-120.7 M: 5", std::pair{3.0, 5.0}},  // a later value of the same kind replaces the earlier
      {"t: 3 M: -inf", std::pair{3.0, -INFINITY}},
      {"t: 3 M:inf", std::pair{3.0, INFINITY}},
  };
  for (const auto& c : cases) {
    auto point = parse_meter_line(c.line);
    ASSERT_EQ(point.has_value(), c.point.has_value()) << c.line;
    if (!point) continue;
    // Exact comparison is intended: the parser must give the same double as the literal.
    // Infinities also compare equal to themselves.
    EXPECT_EQ(point->time, c.point->first) << c.line;
    EXPECT_EQ(point->loudness, c.point->second) << c.line;
  }
  // NaN is unequal even to itself, so it cannot stand in the table and needs isnan.
  auto nan_point = parse_meter_line("t: 3 M: NaN");
  ASSERT_TRUE(nan_point);
  EXPECT_TRUE(std::isnan(nan_point->loudness));
}

TEST(DropAnalysis, WorkedExampleFromMeterText) {
  // Five minutes at -30 LUFS; the three loudest points, loudest first, at 30 s, 50 s and 100 s.
  std::string text = "Input #0, wav, from 'track.wav':\n  Duration: 00:05:00.00\n";
  // The header with its own times and the closing summary surround the meter lines and must not
  // add points: 300 s at ten points a second make exactly 3000.
  for (const auto& p : series_of(300, -30, {{30, -5}, {50, -6}, {100, -7}})) text += meter_line(p.time, p.loudness);
  text += "[Parsed_ebur128_0 @ 0x1] Summary:\n\n  Integrated loudness:\n    I:         -22.2 LUFS\n";
  auto series = parse_meter_output(text);
  ASSERT_EQ(series.size(), 3000u);
  // Points are taken by loudness with at least 40 s between them. 100 s is 70 s from the first and
  // stays. The rest tie at -30: 70 s is far enough from 30 s but only 30 s from 100 s, so 140 s is
  // the first that fits, a gap of exactly 40 s being allowed.
  auto drops = choose_drops(series);
  EXPECT_EQ(drops.effective_duration, 300);
  // 50 s lies within 40 s of 30 s; the third is the first later point of the walk 40 s from both.
  EXPECT_EQ(times_of(drops.peaks), (std::vector<double>{30, 100, 140}));
}

TEST(DropAnalysis, PeakRules) {
  struct Case {
    std::string what;
    std::vector<LoudnessPoint> series;
    double effective_duration;
    std::vector<double> peaks;
  };
  // In the first row the louder points at 2 s and 25 s lose to 15 s because they lie too near the
  // ends. The 12 s track has no room for such margins and falls back to its loudest point, 1 s at
  // -4. Silence gets no fallback at all. In the last row nothing after 90 s rises above the -70
  // floor, so the track counts as 90 s long.
  const Case cases[] = {
      {"early and late loud moments", series_of(30, -30, {{2, -1}, {25, -2}, {15, -6}}), 30, {15}},
      {"12 s track: fallback to the loudest point", series_of(12, -30, {{6, -5}, {1, -4}}), 12, {1}},
      {"silence", series_of(10, -120.7, {}), 0, {}},
      {"at the floor counts as silence", series_of(10, -70, {{5, -INFINITY}}), 0, {}},
      {"quiet tail sets the effective end",
       series_of(100, -80, {{20, -10}, {70, -20}, {90, -30}, {5, -40}}),
       90,
       {20, 70}},
  };
  for (const auto& c : cases) {
    auto drops = choose_drops(c.series);
    EXPECT_EQ(drops.effective_duration, c.effective_duration) << c.what;
    EXPECT_EQ(times_of(drops.peaks), c.peaks) << c.what;
  }
}

TEST(DropAnalysis, ClipWindows) {
  struct Case {
    std::string what;
    std::vector<LoudnessPoint> series;
    LoudnessPoint peak;
    double effective_duration;
    double start, length, fade_start;
  };
  // First row: the quiet point at 95 s less 4 s gives the start 91; the one at 130 s plus 2 s
  // gives the end 132, so the length is 41 and the fade begins 1.5 s before that, at 39.5. Without
  // a quiet point before the peak the start is 8 s ahead of it, 50 - 8 = 42. The end never passes
  // the effective duration: the fourth row stops at 80, not 82.
  const Case cases[] = {
      {"quiet points before and after",
       series_of(300, -20, {{100, -5}, {95, -40}, {130, -30}}),
       {100, -5},
       300,
       91,
       41,
       39.5},
      {"no quiet point 4 LU below after the drop",
       series_of(300, -6, {{100, -5}, {95, -40}}),
       {100, -5},
       300,
       91,
       35,
       33.5},
      {"the end of the track cuts the clip", series_of(12, -30, {{6, -5}}), {6, -5}, 12, 0, 12, 10.5},
      {"no point in the window before", {{50, -5}, {80, -30}}, {50, -5}, 80, 42, 38, 36.5},
      {"look-ahead beyond the end", series_of(105, -20, {{100, -5}, {95, -40}}), {100, -5}, 105, 91, 14, 12.5},
  };
  for (const auto& c : cases) {
    auto clip = plan_clip(c.series, c.peak, c.effective_duration);
    // The values come from sums and differences of doubles, so a few units in the last place are
    // tolerated. fade_start counts from the start of the clip, not of the track.
    EXPECT_DOUBLE_EQ(clip.start, c.start) << c.what;
    EXPECT_DOUBLE_EQ(clip.length, c.length) << c.what;
    EXPECT_DOUBLE_EQ(clip.fade_start, c.fade_start) << c.what;
  }
}

// 200 s at a low level with loud bursts at 30, 100 and 170 s, each with a silent second 8 s before it and
// one 15 s after it: the clip starts 4 s before the first fully silent meter window and ends 2 s after the
// second, 29 s long.
fs::path make_drop_track(const fs::path& path) {
  // Each between() yields 1 inside its range and 0 outside, so the sum is non-zero in any of the
  // silent seconds. Around the burst at 30 s these are 22 to 23 and 45 to 46.
  std::string quiet =
      "between(t,22,23)+between(t,45,46)+between(t,92,93)+between(t,115,116)+between(t,162,163)+between(t,185,186)";
  std::string loud = "between(t,30,32)+between(t,100,102)+between(t,170,172)";
  // Amplitude is 0.9 in a burst, 0 in a silent second and 0.02 elsewhere. The single quotes keep
  // ffmpeg's filter parser from splitting the expression at its commas.
  testing::ffmpeg_make({"-f", "lavfi", "-i",
                        "aevalsrc='if(" + loud + ",0.9,if(" + quiet + ",0,0.02))*sin(2*PI*440*t)':s=22050:d=200",
                        path.string()});
  return path;
}

TEST(DropSlicer, GeneratedTrackEndToEnd) {
  CutterHost host;
  auto track = make_drop_track(host.home.root() / "track.wav");
  // Installed after the track is made, so that ffmpeg run is not recorded. The absolute path keeps
  // the script from finding itself again through PATH.
  auto args_file = testing::install_passthrough(host.home, "ffmpeg", "/usr/bin/ffmpeg");
  const fs::path out = host.home.root() / "out" / "deep";
  // The coroutine runs on the system executor's threads, while get() blocks this one until the
  // result is there.
  auto result = boost::asio::co_spawn(boost::asio::system_executor(), slice_track_drops(track, "Song", out),
                                      boost::asio::use_future)
                    .get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (std::vector<fs::path>{out / "Song_Full.mp3", out / "Song_drop_1.mp3", out / "Song_drop_2.mp3",
                                            out / "Song_drop_3.mp3"}));
  auto calls = testing::passthrough_calls(args_file);
  // One run measures the loudness, one encodes the full track and three cut the clips.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0],
            (Strings{"-nostats", "-i", track.string(), "-filter_complex", "ebur128=peak=true", "-f", "null", "-"}));
  EXPECT_EQ(calls[1], (Strings{"-y", "-i", track.string(), "-codec:a", "libmp3lame", "-b:a", "256k",
                               (out / "Song_Full.mp3").string()}));
  // The first clip runs from 18.5 s to 47.5 s, which is 29 s, and its fade starts at 29 - 1.5 =
  // 27.5. The pattern in the track repeats every 70 s, so the other starts are 70 s and 140 s
  // later.
  const char* starts[] = {"18.500", "88.500", "158.500"};
  for (int k = 0; k < 3; ++k) {
    const fs::path clip = out / ("Song_drop_" + std::to_string(k + 1) + ".mp3");
    EXPECT_EQ(calls[2 + k],
              (Strings{"-y", "-ss", starts[k], "-t", "29.000", "-i", track.string(), "-af",
                       "afade=t=out:st=27.500:d=1.5", "-codec:a", "libmp3lame", "-b:a", "256k", clip.string()}));
    EXPECT_NEAR(testing::probe_duration(clip), 29.0, 0.1) << clip;  // plus the encoder's padding
  }
  EXPECT_NEAR(testing::probe_duration(out / "Song_Full.mp3"), 200.0, 0.1);

  // A failing second clip is left out and the others keep their numbers.
  fs::remove_all(out);
  // Reinstalling overwrites the script. Only the command whose arguments contain _drop_2.mp3 exits
  // with an error, so the analysis, the full track and the other clips still run.
  testing::install_passthrough(host.home, "ffmpeg", "/usr/bin/ffmpeg", "_drop_2.mp3");
  result = boost::asio::co_spawn(boost::asio::system_executor(), slice_track_drops(track, "Song", out),
                                 boost::asio::use_future)
               .get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, (std::vector<fs::path>{out / "Song_Full.mp3", out / "Song_drop_1.mp3", out / "Song_drop_3.mp3"}));
  // The folder was cleared before this run, so the listing also shows that the failed clip leaves
  // no file behind.
  EXPECT_EQ(testing::names_in(out), (Strings{"Song_Full.mp3", "Song_drop_1.mp3", "Song_drop_3.mp3"}));
}

TEST(DropSlicer, Mp3CopySilenceAndFailures) {
  CutterHost host;
  const fs::path dir = host.home.root();
  auto run = [](fs::path input, std::string name, fs::path out) {
    return boost::asio::co_spawn(boost::asio::system_executor(), slice_track_drops(input, name, out),
                                 boost::asio::use_future)
        .get();
  };
  // The upper-case extension must still count as mp3: the full version is then a byte-for-byte
  // copy, not a new encoding.
  auto mp3 = testing::make_tone(dir / "tone.MP3", 20);
  auto copied = run(mp3, "Tone", dir / "a");
  ASSERT_TRUE(copied) << copied.error();
  // A 20 s tone has room for a single peak at 40 s spacing, so the result is the full track and
  // one clip.
  ASSERT_EQ(copied->size(), 2u);
  EXPECT_EQ(*read_file(dir / "a" / "Tone_Full.mp3"), *read_file(mp3));

  testing::ffmpeg_make({"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "15", (dir / "silent.wav").string()});
  auto silent = run(dir / "silent.wav", "Quiet", dir / "b");
  ASSERT_TRUE(silent) << silent.error();
  // A silent track is a success with no drops: only the full version is returned.
  EXPECT_EQ(*silent, std::vector<fs::path>{dir / "b" / "Quiet_Full.mp3"});

  std::ofstream(dir / "text.mp3") << "not audio\n";
  struct Bad {
    fs::path input;
    std::string error;
  };
  // Text and a missing file both end without a single meter line and share one message. The byte
  // 0xff is never valid in UTF-8, so that path is turned down with a message of its own.
  for (const auto& b : {Bad{dir / "text.mp3", "No loudness data parsed from audio file"},
                        Bad{dir / "missing.wav", "No loudness data parsed from audio file"},
                        Bad{dir / "bad\xff.wav", "Invalid input audio path"}}) {
    auto failed = run(b.input, "x", dir / "c");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), b.error);
  }
  // Analysis comes before the output folder is made, so a failing input leaves no folder.
  EXPECT_FALSE(fs::exists(dir / "c"));

  std::ofstream(dir / "file") << "a file where the output folder should go";
  // A regular file in the place of a parent folder makes creation fail whatever the user's
  // permissions are.
  auto blocked = run(mp3, "Tone", dir / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create output directory for song: ")) << blocked.error();

  // PATH is narrowed to a folder without ffmpeg for this one call. The optional lets the override
  // end at reset(), before the assertions, instead of at the end of the test.
  std::optional<testing::ScopedEnv> no_search_path(std::in_place, "PATH", dir.string());
  auto no_ffmpeg = run(mp3, "Tone", dir / "d");
  no_search_path.reset();
  ASSERT_FALSE(no_ffmpeg);
  EXPECT_EQ(no_ffmpeg.error(), "Failed to execute ffmpeg for peak analysis: No such file or directory");
}

}  // namespace
}  // namespace plenatrix

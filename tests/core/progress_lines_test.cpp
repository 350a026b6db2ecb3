// The tools' progress lines as yt-dlp and ffmpeg print them, taken apart into figures and steps.
#include "core/progress_lines.h"

#include <gtest/gtest.h>

namespace plenatrix {
namespace {

struct DownloadLine {
  std::string line;
  std::optional<double> percent;
  std::optional<std::int64_t> bytes;
  std::optional<std::int64_t> total;
  std::optional<double> speed;
  std::optional<double> eta;
};

TEST(ProgressLines, YtdlpDownloadLines) {
  const std::vector<DownloadLine> cases = {
      {"[download]  42.1% of ~ 10.00MiB at  1.20MiB/s ETA 00:05", 42.1, 4414504, 10485760, 1258291.2, 5.0},
      {"[download]   0.1% of  703.42KiB at  289.92KiB/s ETA 00:02", 0.1, 720, 720302, 296878.08, 2.0},
      {"[download] 100% of  703.42KiB in 00:00:02 at 298.17KiB/s", 100.0, 720302, 720302, 305326.08, 0.0},
      {"[download]  12.3% of ~  50.00MiB at  Unknown B/s ETA Unknown (frag 1/10)", 12.3, 6448742, 52428800,
       std::nullopt, std::nullopt},
      {"[download]  55.0% of    1.50GiB at   10.00MiB/s ETA 01:02:03 (frag 30/60)", 55.0, 885837005, 1610612736,
       10485760.0, 3723.0},
      {"[download]    1.23MiB at  500.00KiB/s (00:00:02)", std::nullopt, 1289748, std::nullopt, 512000.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto progress = parse_ytdlp_progress(c.line);
    ASSERT_TRUE(progress.has_value());
    if (c.percent) EXPECT_NEAR(progress->percent.value_or(-1), *c.percent, 1e-9);
    else EXPECT_FALSE(progress->percent.has_value());
    if (c.bytes) EXPECT_NEAR(static_cast<double>(progress->bytes.value_or(-1)), static_cast<double>(*c.bytes), 1.0);
    else EXPECT_FALSE(progress->bytes.has_value());
    if (c.total)
      EXPECT_NEAR(static_cast<double>(progress->total_bytes.value_or(-1)), static_cast<double>(*c.total), 1.0);
    else EXPECT_FALSE(progress->total_bytes.has_value());
    if (c.speed) EXPECT_NEAR(progress->speed.value_or(-1), *c.speed, 1.0);
    else EXPECT_FALSE(progress->speed.has_value());
    if (c.eta) EXPECT_NEAR(progress->eta.value_or(-1), *c.eta, 1e-9);
    else EXPECT_FALSE(progress->eta.has_value());
  }
}

TEST(ProgressLines, OtherLinesAreNotProgress) {
  for (const char* line : {"[download] Destination: /tmp/a.webm", "[youtube] abc: Downloading webpage",
                           "[download] /tmp/a.mp3 has already been downloaded", "/home/u/Downloads/a.mp3", "[download]",
                           "ERROR: unable to download video data: HTTP Error 403: Forbidden"}) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parse_ytdlp_progress(line).has_value());
  }
}

TEST(ProgressLines, YtdlpStepsNameTheirFiles) {
  struct Case {
    std::string line;
    YtdlpStep::Kind kind;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"[download] Destination: /tmp/VantorixTemp/My Song.f251.webm", YtdlpStep::Downloading,
       "/tmp/VantorixTemp/My Song.f251.webm"},
      {"[Merger] Merging formats into \"/tmp/VantorixTemp/My Song.mp4\"", YtdlpStep::Converting,
       "/tmp/VantorixTemp/My Song.mp4"},
      {"[ExtractAudio] Destination: /tmp/w/My Song.mp3", YtdlpStep::Converting, "/tmp/w/My Song.mp3"},
      {"[VideoConvertor] Converting video from mp4 to webm; Destination: /tmp/w/a.webm", YtdlpStep::Converting,
       "/tmp/w/a.webm"},
      {"[FixupM3u8] Fixing MPEG-TS in MP4 container of \"/tmp/w/a.mp4\"", YtdlpStep::Converting, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto step = parse_ytdlp_step(c.line);
    ASSERT_TRUE(step.has_value());
    EXPECT_EQ(step->kind, c.kind);
    EXPECT_EQ(step->path, c.path);
  }
  EXPECT_FALSE(parse_ytdlp_step("[download]  42.1% of 10.00MiB").has_value());
  EXPECT_FALSE(parse_ytdlp_step("[generic] clip: Downloading webpage").has_value());
}

TEST(ProgressLines, FfmpegDurationAndStatistics) {
  EXPECT_NEAR(parse_ffmpeg_duration("  Duration: 00:02:00.05, start: 0.000000, bitrate: 1411 kb/s").value_or(-1),
              120.05, 1e-9);
  EXPECT_FALSE(parse_ffmpeg_duration("  Duration: N/A, start: 0.000000, bitrate: N/A").has_value());
  EXPECT_FALSE(parse_ffmpeg_duration("Input #0, wav, from 'a.wav':").has_value());

  auto old_style = parse_ffmpeg_stats("size=     512kB time=00:00:32.60 bitrate= 128.6kbits/s speed=65.2x    ");
  ASSERT_TRUE(old_style.has_value());
  EXPECT_NEAR(old_style->time, 32.6, 1e-9);
  EXPECT_NEAR(old_style->speed.value_or(-1), 65.2, 1e-9);
  EXPECT_EQ(old_style->size.value_or(-1), 512 * 1024);

  auto video = parse_ffmpeg_stats(
      "frame=  250 fps=124 q=28.0 size=    1024KiB time=00:00:10.00 bitrate= 838.9kbits/s dup=0 drop=0 speed=4.97x");
  ASSERT_TRUE(video.has_value());
  EXPECT_NEAR(video->time, 10.0, 1e-9);
  EXPECT_NEAR(video->speed.value_or(-1), 4.97, 1e-9);

  auto starting = parse_ffmpeg_stats("size=       0kB time=N/A bitrate=N/A speed=N/A");
  EXPECT_FALSE(starting.has_value());
  EXPECT_FALSE(parse_ffmpeg_stats("Stream mapping:").has_value());
}

TEST(ProgressLines, ClockAndByteSizes) {
  EXPECT_NEAR(parse_clock("01:02:03.5").value_or(-1), 3723.5, 1e-9);
  EXPECT_NEAR(parse_clock("00:05").value_or(-1), 5.0, 1e-9);
  EXPECT_NEAR(parse_clock("42").value_or(-1), 42.0, 1e-9);
  EXPECT_FALSE(parse_clock("Unknown").has_value());
  EXPECT_FALSE(parse_clock("1:2:3:4").has_value());
  EXPECT_NEAR(parse_byte_size("10.00MiB").value_or(-1), 10485760.0, 1e-6);
  EXPECT_NEAR(parse_byte_size("300B").value_or(-1), 300.0, 1e-9);
  EXPECT_NEAR(parse_byte_size("1.5GB").value_or(-1), 1.5e9, 1e-3);
  EXPECT_FALSE(parse_byte_size("Unknown").has_value());
  EXPECT_FALSE(parse_byte_size("12parsecs").has_value());
}

}  // namespace
}  // namespace plenatrix

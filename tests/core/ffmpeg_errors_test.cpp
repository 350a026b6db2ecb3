// The cause of a failed ffmpeg or ffprobe run, taken from what Debian's real tools write on standard error.
#include "core/ffmpeg_errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/tool_runner.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Standard error of a run of a real tool, with its banner (no -hide_banner, default log level).
std::string failing_run(const std::string& tool, const Strings& args) {
  // EXPECT and an early return, because gtest's ASSERT macros need a function that returns void.
  // On a failed run the caller gets an empty string, which then fails its own comparison as well.
  auto run = run_blocking(ToolRequest{tool, args, {}});
  EXPECT_TRUE(run) << tool;
  if (!run) return {};
  // The expected texts below hold no version line, so they show that the banner is removed only if
  // the tool really wrote one.
  EXPECT_TRUE(run->err.starts_with(tool + " version ")) << "the banner is there to be left out";
  return run->err;
}

TEST(FfmpegErrorText, RealFailuresKeepOnlyTheirCause) {
  testing::TestHome home;
  const fs::path dir = home.root();
  // The tone must be shorter than 10 seconds: the range case below starts at -ss 10 and expects
  // nothing to be encoded.
  auto tone = testing::make_tone(dir / "tone.wav", 1);
  // The temporary stream closes at the end of this statement, so the text is on disk before ffmpeg
  // opens it.
  std::ofstream(dir / "text.wav") << "not audio at all\n";
  const std::string long_name(200, 'n');
  fs::create_directories(dir / long_name);
  // Only the first of the two long folders exists, so opening this path fails as missing. Each
  // part has at most 204 bytes, below the usual 255-byte limit for one name, which would give a
  // different error; together they pass 600.
  const fs::path long_missing = dir / long_name / long_name / (long_name + ".wav");

  struct Case {
    std::string what;
    std::string tool;
    Strings args;
    std::string expected;
  };
  // ffmpeg writes a context as a name, an @ and a pointer that differs from run to run. The filter
  // case expects the bare names in brackets, so the texts can be compared exactly only once the
  // pointer is cut.
  const Case cases[] = {
      {"a missing input",
       "ffmpeg",
       {"-y", "-i", (dir / "missing.wav").string(), (dir / "o.mp3").string()},
       (dir / "missing.wav").string() + ": No such file or directory"},
      {"an unknown encoder",
       "ffmpeg",
       {"-y", "-i", tone.string(), "-c:a", "nope", (dir / "o.mp3").string()},
       "Unknown encoder 'nope'"},
      {"a corrupt input",
       "ffmpeg",
       {"-y", "-i", (dir / "text.wav").string(), (dir / "o.mp3").string()},
       (dir / "text.wav").string() + ": Invalid data found when processing input"},
      {"an output in a missing folder",
       "ffmpeg",
       {"-y", "-i", tone.string(), (dir / "none" / "o.mp3").string()},
       (dir / "none" / "o.mp3").string() + ": No such file or directory"},
      {"a range beyond the end",
       "ffmpeg",
       {"-y", "-ss", "10", "-t", "1", "-i", tone.string(), (dir / "o.mp3").string()},
       "Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)"},
      {"a filter that cannot start",
       "ffmpeg",
       {"-y", "-i", tone.string(), "-af", "volume=x", (dir / "o.mp3").string()},
       "[Parsed_volume_0] Error when evaluating the volume expression 'x'\n"
       "[AVFilterGraph] Error initializing filter 'volume' with args 'x'\n"
       "Error reinitializing filters!\n"
       "Failed to inject frame into filter network: Invalid argument\n"
       "Error while processing the decoded data for stream #0:0\n"
       "Conversion failed!"},
      {"ffprobe on a missing file",
       "ffprobe",
       {(dir / "missing.wav").string()},
       (dir / "missing.wav").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string err = failing_run(c.tool, c.args);
    EXPECT_EQ(ffmpeg_error_text(err), c.expected) << c.what << "\n--- from ---\n" << err;
  }

  // Too long for the limit: whole lines go from the front, the end stays.
  const std::string err =
      failing_run("ffmpeg", {"-y", "-i", tone.string(), "-af", "volume=" + long_name, (dir / "o.mp3").string()});
  // The run fails as with volume=x, but the 200-character value stands in both of the first two
  // lines. Both are dropped entirely, so the result starts at a line's beginning and needs no
  // ellipsis.
  EXPECT_EQ(ffmpeg_error_text(err),
            "Error reinitializing filters!\n"
            "Failed to inject frame into filter network: Invalid argument\n"
            "Error while processing the decoded data for stream #0:0\n"
            "Conversion failed!");

  // One line longer than the limit keeps its end.
  const std::string long_line = ffmpeg_error_text(failing_run("ffmpeg", {"-y", "-i", long_missing.string(), "o.mp3"}));
  // The size is in bytes and includes the ellipsis, which takes three in UTF-8, so the limit less
  // three bytes remain of the message itself.
  EXPECT_EQ(long_line.size(), kFfmpegErrorLimit);
  // The n right after the ellipsis shows that the cut falls inside one of the long names, not at a
  // line break.
  EXPECT_TRUE(long_line.starts_with("\xE2\x80\xA6n")) << long_line;
  EXPECT_TRUE(long_line.ends_with(long_name + ".wav: No such file or directory")) << long_line;
}

TEST(FfmpegErrorText, OnlyNoiseLeavesItsLastLine) {
  // Every line here is noise, so dropping them all would leave nothing to report; the last one is
  // kept instead. It ends in a carriage return, as ffmpeg's progress does, and that is trimmed.
  const std::string banner_only =
      "ffmpeg version 5.1.9-0+deb12u1 Copyright (c) 2000-2026 the FFmpeg developers\n"
      "  built with gcc 12 (Debian 12.2.0-14+deb12u1)\n"
      "  libavutil      57. 28.100 / 57. 28.100\n"
      "size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x    \r";
  EXPECT_EQ(ffmpeg_error_text(banner_only), "size=       0kB time=00:00:00.00 bitrate=N/A speed=   0x");
  EXPECT_EQ(ffmpeg_error_text(""), "");
  // Neither 0xff nor 0xfe can occur in UTF-8. Each becomes its own replacement character, so two
  // bad bytes give two, and the result is valid UTF-8.
  EXPECT_EQ(ffmpeg_error_text("\xff\xfe bad bytes\n"), "\xEF\xBF\xBD\xEF\xBF\xBD bad bytes");
}

}  // namespace
}  // namespace plenatrix

// Reading progress out of the tools' own output lines: yt-dlp's "[download]" and post-processor lines,
// ffmpeg's input duration and statistics lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plenatrix {

struct TransferProgress {
  std::optional<double> percent;
  std::optional<std::int64_t> bytes;
  std::optional<std::int64_t> total_bytes;
  std::optional<double> speed;  // bytes per second
  std::optional<double> eta;    // seconds
};

// "[download]  42.1% of ~ 10.00MiB at 1.20MiB/s ETA 00:05 (frag 3/20)", "[download] 100% of 10.00MiB in
// 00:00:08 at 1.2MiB/s", "[download]   1.23MiB at 500.00KiB/s (00:00:02)"; nothing for any other line.
std::optional<TransferProgress> parse_ytdlp_progress(std::string_view line);

// What a yt-dlp line says about the file it works on.
struct YtdlpStep {
  enum Kind { Downloading, Converting } kind;
  std::string path;  // the file named by the line, or empty
};

// "[download] Destination: P" (Downloading), "[Merger] Merging formats into "P"", "[ExtractAudio]
// Destination: P", "[VideoConvertor] Converting video from a to b; Destination: P", and the other
// post-processors' lines ("[Fixup…]", "[Metadata]", ...) as Converting.
std::optional<YtdlpStep> parse_ytdlp_step(std::string_view line);

// ffmpeg's input listing: "  Duration: 00:02:00.05, start: 0.000000, bitrate: 128 kb/s" -> seconds.
std::optional<double> parse_ffmpeg_duration(std::string_view line);

// ffmpeg's statistics line ("size=  1024kB time=00:00:04.00 bitrate=… speed=2.01x"): the time reached and the
// speed factor, when it has them.
struct FfmpegStats {
  double time = 0;                   // seconds of output written
  std::optional<double> speed;       // times real time
  std::optional<std::int64_t> size;  // bytes written so far
};
std::optional<FfmpegStats> parse_ffmpeg_stats(std::string_view line);

// "HH:MM:SS.xx", "MM:SS" or "SS" -> seconds.
std::optional<double> parse_clock(std::string_view text);

// "10.00MiB", "512KiB", "1.5GB", "300B" -> bytes.
std::optional<double> parse_byte_size(std::string_view text);

}  // namespace plenatrix

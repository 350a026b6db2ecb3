// Making an HLS master playlist and its renditions with one ffmpeg run.
#include "tests/support/hls_fixture.h"

#include <algorithm>
#include <stdexcept>

#include "core/tool_runner.h"

namespace plenatrix::testing {

namespace fs = std::filesystem;

// Assembles a single ffmpeg command line step by step and runs it to completion. Two generated
// inputs, a test picture at the tallest size and a sine tone, are fanned out into one video and
// one audio stream per rendition. The position in `heights` ties everything together: filter
// labels, codec and bitrate options, the stream map and the "r<n>" folders all use that same
// index, so the loops must keep the same order.
std::string make_hls_master(const fs::path& folder, const std::vector<int>& heights, int seconds,
                            const std::vector<int>& vp9_heights) {
  if (heights.empty()) throw std::invalid_argument("an HLS master needs at least one rendition");
  fs::create_directories(folder);
  int tallest = 0;
  for (int height : heights) tallest = std::max(tallest, height);
  // Rounds an odd width up to an even one, which 4:2:0 video needs: 480 gives 853, then 854. The
  // height is used as given.
  auto width_of = [](int height) { return (height * 16 / 9 + 1) / 2 * 2; };
  const std::string length = std::to_string(seconds);
  std::vector<std::string> args{"-hide_banner",
                                "-loglevel",
                                "error",
                                "-y",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=" + std::to_string(width_of(tallest)) + "x" + std::to_string(tallest) +
                                    ":rate=25:duration=" + length,
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:duration=" + length};
  // One picture split into a scaled copy per rendition; each rendition carries its own copy of the audio.
  std::string graph = "[0:v]split=" + std::to_string(heights.size());
  for (std::size_t i = 0; i < heights.size(); ++i) graph += "[s" + std::to_string(i) + "]";
  std::string stream_map;
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const std::string n = std::to_string(i);
    graph += ";[s" + n + "]scale=" + std::to_string(width_of(heights[i])) + ":" + std::to_string(heights[i]) + "[o" +
             n + "]";
    // For two renditions this gives "v:0,a:0 v:1,a:1", where the numbers count output streams per
    // type in the order of the -map options below.
    stream_map += (i == 0 ? "" : " ") + std::string("v:") + n + ",a:" + n;
  }
  args.insert(args.end(), {"-filter_complex", graph});
  for (std::size_t i = 0; i < heights.size(); ++i) args.insert(args.end(), {"-map", "[o" + std::to_string(i) + "]"});
  // The tone is mapped once per rendition because the HLS muxer refuses one output stream shared
  // between variants.
  for (std::size_t i = 0; i < heights.size(); ++i) args.insert(args.end(), {"-map", "1:a"});
  for (std::size_t i = 0; i < heights.size(); ++i) {
    const std::string v = "-c:v:" + std::to_string(i);
    if (std::find(vp9_heights.begin(), vp9_heights.end(), heights[i]) != vp9_heights.end())
      args.insert(args.end(), {v, "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
    else args.insert(args.end(), {v, "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }
  // At 25 frames a second this puts a keyframe at each second, where the one-second segments can
  // be cut.
  args.insert(args.end(), {"-g", "25"});
  // Small files: a bitrate that grows with the picture, so that the master lists distinct bandwidths.
  for (std::size_t i = 0; i < heights.size(); ++i)
    args.insert(args.end(), {"-b:v:" + std::to_string(i), std::to_string(heights[i] / 2) + "k"});
  // Decided by the list alone, even when none of its heights occurs in `heights`. MPEG-TS has no
  // standard mapping for VP9, hence MP4 segments.
  const bool fragmented = !vp9_heights.empty();
  args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"});
  if (fragmented) args.insert(args.end(), {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"});
  // ffmpeg replaces %v with the rendition's index and %d with the segment's number.
  args.insert(args.end(), {"-hls_segment_filename", (folder / "r%v" / (fragmented ? "seg%d.m4s" : "seg%d.ts")).string(),
                           "-master_pl_name", "master.m3u8", "-var_stream_map", stream_map,
                           (folder / "r%v" / "index.m3u8").string()});
  auto made = run_blocking(ToolRequest{"ffmpeg", args, {}});
  if (!made || !made->success())
    throw std::runtime_error("ffmpeg could not make the HLS master in " + folder.string() + ": " +
                             (made ? made->err_text() : made.error()));
  return "master.m3u8";
}

}  // namespace plenatrix::testing

// An HLS "site" folder made with the real ffmpeg: a master playlist with one rendition per height, each holding
// its own H.264 video and AAC audio (as Debian's yt-dlp lists them: no audio-only format).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace plenatrix::testing {

// Writes "master.m3u8" into `folder` with a rendition per height (16:9, even widths: 360 gives 640x360) in
// "r<n>/index.m3u8" with one-second ".ts" segments, `seconds` long (keep it short: 2-4 s); the renditions are
// listed in the order given. Returns the master playlist's name within the folder ("master.m3u8"), to be
// served as it is, for instance by LoopbackMediaSite. Throws when ffmpeg fails.
// Renditions whose height is in `vp9_heights` hold VP9 video instead (the segments are then fragmented MP4,
// ".m4s", for every rendition, and ffmpeg names no codecs for a VP9 rendition in the master).
std::string make_hls_master(const std::filesystem::path& folder, const std::vector<int>& heights, int seconds = 3,
                            const std::vector<int>& vp9_heights = {});

}  // namespace plenatrix::testing

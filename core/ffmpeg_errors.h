// The cause of an ffmpeg or ffprobe failure, cut out of everything else the tool writes to standard error.
#pragma once

#include <string>
#include <string_view>

namespace plenatrix {

// The last few meaningful lines of a failed ffmpeg or ffprobe run's standard error, as UTF-8, at most
// kFfmpegErrorLimit bytes and cut at a line boundary so that the end (which holds the cause) is kept; a last
// line longer than that alone keeps its end, behind "…".
// Left out: the banner (version, "built with", configuration, library versions), the input and output
// listings (every indented line, "Input #", "Output #", "Stream mapping:", guessed channel layouts),
// the "Press [q]" hint, progress lines ("size=… time=…", "frame=… time=…") and the closing size summary.
// Object addresses are dropped ("[mp3 @ 0x55d0…] text" becomes "[mp3] text").
// When nothing else is left, the last line that is not blank.
std::string ffmpeg_error_text(std::string_view stderr_bytes);

inline constexpr std::size_t kFfmpegErrorLimit = 400;

// True for a line of ffmpeg's standard error that ffmpeg_error_text leaves out (banner, listings, progress,
// size summary). The line is taken as written: leading white space marks a listing line.
bool ffmpeg_noise_line(std::string_view line);

// True when ffmpeg's output is unusable although it may have exited with 0: it could not finish writing it
// ("Error writing trailer of …", "Error closing file …", e.g. on a full disk: a file cut short), or it encoded
// nothing ("Output file is empty, nothing was encoded", e.g. a range that starts beyond the end of the input:
// only container headers). Such a run has failed.
bool ffmpeg_output_incomplete(std::string_view stderr_bytes);

}  // namespace plenatrix

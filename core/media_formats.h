// The target formats: yt-dlp's format arguments for downloads, stream selectors, and ffmpeg outputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenatrix {

// "mp3", "m4a", "wav" and "webm_audio": formats that keep only the audio.
bool is_audio_only_format(std::string_view format);

// The single download's additions to the yt-dlp arguments; empty for a format it does not offer.
// "mp4" re-encodes to MP4 only for a kept file (`is_temp` false).
std::optional<std::vector<std::string>> single_download_format_args(std::string_view format, bool is_temp);

// The batch's additions; every format not in the table gets the general video selector.
std::vector<std::string> batch_format_args(std::string_view format);

// The yt-dlp "-f" selector for stream addresses in range mode.
std::string range_stream_selector(std::string_view format);

// The file extension ffmpeg writes for `format` ("webm_audio" is written as a WebM file).
std::string ffmpeg_output_extension(std::string_view format);

// Output options that make ffmpeg write `format` from a whole input: "-vn" for "webm_audio", and the
// first frame only for the image formats.
std::vector<std::string> ffmpeg_conversion_options(std::string_view format);

}  // namespace plenatrix

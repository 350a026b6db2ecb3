// The quality a download asks for: the commands' optional "quality" object read into a typed choice, and
// whether a choice fits a target format. What a choice adds to a yt-dlp run is the builder's
// (core/ytdlp_command.h: download_format_additions, range_stream_selector).
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

struct QualityChoice {
  enum class Kind {
    Height,        // {"height": N}: the best video no higher than N lines, with the best audio
    AudioBitrate,  // {"audioBitrate": K}: the extracted audio encoded at K kbit/s
    FormatId,      // {"formatId": "..."}: that format (or two joined by "+") of yt-dlp's list
    Editor,        // {"editor": true}: MP4 with H.264 video and AAC audio, converting only what is not
  };
  Kind kind = Kind::Height;
  int number = 0;         // the lines (Height) or the kbit/s (AudioBitrate)
  std::string format_id;  // FormatId: letters, digits and "-_." only, two ids joined by one "+"

  bool operator==(const QualityChoice&) const = default;
};

// Reads the "quality" argument of a download of `format` (the command's format name: "mp3", "mp4",
// "webm_audio", or a batch's other video format). Absent: nullopt, the download as without a choice.
// Refuses (code invalid_argument), before any tool runs:
//   "Invalid quality: <the object>" for anything but exactly one known key with a value of its type: a height
//   of 1 to 8640 lines, a bitrate of 32 to 320 kbit/s (whole numbers), a format id of the safe characters
//   (at most 100), editor true;
//   "Invalid quality for the format <format>: <the object>" for a choice the format cannot take: a height or
//   editor for an audio format, a bitrate for anything but MP3 and M4A, editor for anything but MP4.
Result<std::optional<QualityChoice>> parse_quality(const std::optional<nlohmann::json>& quality,
                                                   std::string_view format);

}  // namespace plenatrix

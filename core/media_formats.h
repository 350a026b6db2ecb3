// The media formats: the table of extensions (kind, content type, uses), target formats and ffmpeg's encoder
// settings read from core/media_formats.json, and yt-dlp's and ffmpeg's arguments per target format.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// What the host and the page do with an extension; each names one list that used to be its own copy.
enum class MediaUse {
  PageInput,      // a local file ffmpeg reads, accepted by the page; the file dialog offers its audio and video
  LocatedOutput,  // marks a downloaded file when looking for yt-dlp's output
  StreamTyped,    // streamed with its own content type; any other file goes out as "video/mp4"
  CutterExport,   // an export format of the cutter's editor
  SingleFrame,    // ffmpeg writes only the first frame when converting to it
};

struct MediaExtension {
  std::string extension;     // lower case, without the dot
  std::string kind;          // "audio", "video" or "image"
  std::string content_type;  // empty: served as an unknown file ("application/octet-stream")
  std::vector<MediaUse> uses;

  bool has(MediaUse use) const;
};

// A format a media kind offers; the first of each kind is its default.
struct TargetFormat {
  std::string kind;
  std::string extension;  // the file written
  std::string format;     // the name the commands take ("webm_audio" for WebM audio)
};

// Where ffmpeg encodes: each has its own settings per format (the table's "encoders").
enum class EncoderUse {
  Range,       // "range": the single download's range mode, by format name ("webm_audio" included)
  SliceAudio,  // "slice_audio": a cut of the editor (one range, mass cut) of media type "audio", by extension
  SliceVideo,  // "slice_video": a cut of the editor of any other media type, by extension
  Drop,        // "drop": the drop package's full track and clips
  Bitrate,     // "bitrate": audio at a chosen bitrate ("{bitrate}" stands for it), by format
  Editor,      // "editor": the encoders of an editor-friendly file, by stream kind ("video", "audio")
};

// One format's settings for one use. `volume` empty: the same settings at any volume, and a volume change
// appends "-af" and the filter. Otherwise `unity` serves at unity volume and `volume` at any other, with the
// element "{volume}" standing for the filter.
struct EncoderSettings {
  std::vector<std::string> unity;
  std::vector<std::string> volume;
};

struct MediaFormatTable {
  std::vector<MediaExtension> extensions;  // in the table's order
  std::vector<TargetFormat> targets;       // audio, video, image; each kind in its order
  // Per use, by format; "*" holds the settings of every other format.
  std::map<EncoderUse, std::map<std::string, EncoderSettings, std::less<>>> encoders;
};

// Reads a table in the layout of core/media_formats.json; refuses a table with a missing or empty field,
// an unknown kind or use, a repeated extension, a target naming an extension the table lacks, or encoder
// settings that are missing (a use, the "*" entry of range and both slices, drop's and bitrate's "mp3", editor's
// "video") or not lists of texts.
Result<MediaFormatTable> parse_media_formats(std::string_view json_text);

// The built-in table's JSON text (served to the page as it is) and the table read from it once.
std::string_view media_formats_json();
const MediaFormatTable& media_formats();

// The entry of `extension` (lower case, no dot; compared exactly), or nullptr.
const MediaExtension* find_media_extension(std::string_view extension);

// The lower-case extensions having `use`, in the table's order.
std::vector<std::string> media_extensions_with(MediaUse use);

// True when `extension` (compared exactly) is in the table with `use`.
bool has_media_use(std::string_view extension, MediaUse use);

// The native file dialog's media filter: one pattern per local input of kind audio or video, in the table's
// order, matching the extension in any case ("*.[mM][pP]3").
std::vector<std::string> media_file_filter_patterns();

// True when `extension` (in any case, no dot) is in the table with kind "video": the cutter draws its picture.
bool is_video_extension(std::string_view extension);

// The content type of `extension` in any case; empty for an extension without one.
std::string_view media_content_type(std::string_view extension);

// The default target format of a media kind ("mp3" for audio, "mp4" for video, "png" for image).
std::string default_target_format(std::string_view kind);

// The audio target formats ("mp3", "m4a", "wav" and "webm_audio"): formats that keep only the audio.
bool is_audio_only_format(std::string_view format);

// The single download's additions to the yt-dlp arguments; empty for a format it does not offer.
// "mp4" re-encodes to MP4 only for a kept file (`is_temp` false).
std::optional<std::vector<std::string>> single_download_format_args(std::string_view format, bool is_temp);

// The batch's additions; every format not in the table gets the general video selector.
std::vector<std::string> batch_format_args(std::string_view format);

// The yt-dlp "-f" selector for stream addresses in range mode.
std::string range_stream_selector(std::string_view format);

// ffmpeg's encoder settings of `use` for `format` (compared exactly), else those the use gives every other
// format. With `volume_filter` ("volume=1.50"), the settings for a volume other than unity with that filter.
std::vector<std::string> encoder_settings(EncoderUse use, std::string_view format,
                                          const std::optional<std::string>& volume_filter = std::nullopt);

// The "bitrate" settings of `format` ("mp3", "m4a") at `kbits` kbit/s ("-c:a", "libmp3lame", "-b:a", "128k");
// empty for a format without them.
std::vector<std::string> bitrate_encoder_settings(std::string_view format, int kbits);

// The file extension ffmpeg writes for `format` ("webm_audio" is written as a WebM file).
std::string ffmpeg_output_extension(std::string_view format);

// Output options that make ffmpeg write `format` from a whole input: "-vn" for "webm_audio", and the
// first frame only for the formats the table marks single-frame.
std::vector<std::string> ffmpeg_conversion_options(std::string_view format);

}  // namespace plenatrix

// What the slice exports share: the codec table, number texts for ffmpeg, output names and free names.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// Seconds for ffmpeg: exactly three decimals ("1.235", "10.000").
std::string seconds_text(double seconds);

// A loudness factor counts as unity within 0.01 of 1.
bool is_unity_volume(double volume);

// "volume=" and the factor with exactly two decimals ("volume=1.50").
std::string volume_filter(double volume);

// The codec arguments of a slice by media type ("audio" exactly, else video), extension and volume: the
// media format table's encoder settings (slice_audio, slice_video).
std::vector<std::string> slice_codec_args(std::string_view media_type, std::string_view extension, double volume);

// The caller's custom name and format, each trimmed, must be single file names (check_file_name): the
// export stays in the download folder, and its pieces' names in the archive stay plain names.
Status check_custom_names(const std::optional<std::string>& custom_name,
                          const std::optional<std::string>& custom_format);

// The trimmed custom name, else the source's file stem when it is valid text, else "cut".
std::string slice_base_name(const std::optional<std::string>& custom_name, const std::filesystem::path& input);

// The trimmed, lower-cased custom format, else the default audio format ("mp3") for "audio" and the default
// video format ("mp4") for anything else.
std::string slice_extension(const std::optional<std::string>& custom_format, std::string_view media_type);

// True when the start and duration texts given to ffmpeg describe a real range: a start of at least 0 and
// a duration above 0 (ffmpeg would read "-t 0.000" as "to the end" and cut the whole file).
bool is_cut_range(double start, double duration);

// True when the bytes are valid UTF-8 (a path or name that is "valid text").
bool is_valid_text(std::string_view bytes);

// Picks the first name of `name_for(0)`, `name_for(1)`, … that nothing in `folder` has, and reserves it by
// creating it as an empty file, so that a call running at the same time cannot pick it too. When the folder
// does not let us create the file, the name is returned unreserved (the writer then reports the error).
// A reserved name is on record (record_reserved_output) until it is kept or released, so that a start after the
// host was killed meanwhile removes the empty file.
struct ChosenName {
  std::filesystem::path path;
  bool reserved = false;
  std::filesystem::path record;
};
ChosenName reserve_free_name(const std::filesystem::path& folder, const std::function<std::string(unsigned)>& name_for);

// Removes a reserved name again when nothing was written into it; its record goes.
void release_if_empty(const ChosenName& chosen);

// The output was written under the reserved name: its record goes, the file stays.
void keep_reserved_name(const ChosenName& chosen);

// Creates `parent`/`name` as a new folder (parents included); when that name is taken, `name`_1, `name`_2, ….
// Two calls never get the same folder. The error is the system's text.
Result<std::filesystem::path> create_unique_folder(const std::filesystem::path& parent, const std::string& name);

}  // namespace plenatrix

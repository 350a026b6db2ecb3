// Finding the file a yt-dlp download produced, from its standard output and the output folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plenatrix {

// Removes all leading and trailing double quotes, then all leading and trailing single quotes.
std::string unquote(std::string_view text);

// Tries, in order: an absolute path printed on a line (last line first); the "Destination: ",
// "Merging formats into" and "has already been downloaded" messages; a word ending in a media
// extension, in the output folder; the newest media file in the output folder written less than
// 600 seconds before `now`.
std::optional<std::filesystem::path> locate_produced_file(std::string_view output,
                                                          const std::filesystem::path& output_folder,
                                                          std::string_view format, std::filesystem::file_time_type now);

}  // namespace plenatrix

// The three roads of one download_media_stream call; each runs its tools blocking and returns the produced path.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// ffmpeg converts an existing local file into "<stem>_<counter>.<format>" in the output folder.
Result<std::string> convert_local_file(const std::string& input, const std::string& format, bool is_temp);

// yt-dlp downloads and converts the link into the output folder; the produced file is then located.
Result<std::string> run_download_mode(const std::string& link, const std::string& format, bool is_temp,
                                      const std::filesystem::path& output_folder);

// yt-dlp resolves the link into stream addresses and ffmpeg reads only the wanted stretch of them.
Result<std::string> run_range_mode(const std::string& link, const std::string& format, bool is_temp,
                                   const std::filesystem::path& output_folder,
                                   const std::optional<std::string>& range_start,
                                   const std::optional<std::string>& range_end);

// A title made fit for a file name: letters and digits of any script, space, "-" and "_" stay,
// every other character becomes "_".
std::string clean_title(std::string_view title);

}  // namespace plenatrix

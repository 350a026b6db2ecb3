// The three roads of one download_media_stream call; each awaits its tools and returns the produced path.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/jobs.h"
#include "core/quality_choice.h"
#include "core/result.h"

namespace plenatrix {

// ffmpeg converts an existing local file into "<stem>_<counter>.<format>" in the output folder.
boost::asio::awaitable<Result<std::string>> convert_local_file(std::shared_ptr<Job> job, std::string input,
                                                               std::string format, bool is_temp);

// yt-dlp (the program `ytdlp`) downloads and converts the link into the output folder, as `quality` asks;
// the produced file is then located (and made editor-friendly when the choice is the editor's).
boost::asio::awaitable<Result<std::string>> run_download_mode(std::shared_ptr<Job> job, std::string ytdlp,
                                                              std::string link, std::string format, bool is_temp,
                                                              std::filesystem::path output_folder,
                                                              std::optional<QualityChoice> quality);

// yt-dlp (the program `ytdlp`) resolves the link into stream addresses (chosen as `quality` asks) and ffmpeg
// reads only the wanted stretch of them (an audio bitrate encoded as asked, made editor-friendly afterwards for
// the editor's choice).
boost::asio::awaitable<Result<std::string>> run_range_mode(std::shared_ptr<Job> job, std::string ytdlp,
                                                           std::string link, std::string format, bool is_temp,
                                                           std::filesystem::path output_folder,
                                                           std::optional<std::string> range_start,
                                                           std::optional<std::string> range_end,
                                                           std::optional<QualityChoice> quality);

// A title made fit for a file name: letters and digits of any script, space, "-" and "_" stay,
// every other character becomes "_".
std::string clean_title(std::string_view title);

}  // namespace plenatrix

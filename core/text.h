// Small text and time helpers shared by the commands: lossy UTF-8, trimming, job stamps, local stamps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plenatrix {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Removes leading and trailing white space (ASCII and Unicode white space).
std::string trim(std::string_view text);

std::string to_lower_ascii(std::string_view text);

// A path as a UTF-8 string; characters that cannot be represented are replaced.
std::string path_to_string(const std::filesystem::path& path);

// The current UTC time in nanoseconds since the Unix epoch; 0 when it does not fit in 64 bits.
std::int64_t job_stamp();

// The current local time formatted with a strftime pattern, e.g. "%Y%m%d_%H%M%S".
std::string local_timestamp(const char* pattern);

}  // namespace plenatrix

// Small text and time helpers shared by the commands: lossy UTF-8, trimming, job stamps, local stamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace plenatrix {

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

// Removes leading and trailing white space (ASCII and Unicode white space).
std::string trim(std::string_view text);

// The six ASCII white-space characters: space, tab, line feed, carriage return, form feed, vertical tab.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";
// HTTP's optional white space between the parts of a header value: space and tab.
inline constexpr std::string_view kHttpSpace = " \t";

bool is_ascii_space(char c);

// Removes leading and trailing characters of `set`, for protocol text and settings where only ASCII white
// space counts (a no-break space, for one, stays).
std::string_view trim_ascii(std::string_view text, std::string_view set = kAsciiSpace);

// The words of a line: its runs of characters other than ASCII white space, in order.
std::vector<std::string_view> ascii_words(std::string_view line);

// ASCII letters changed to lower (upper) case; every other byte, UTF-8 sequences among them, stays.
std::string to_lower_ascii(std::string_view text);
std::string to_upper_ascii(std::string_view text);

// Caller input as an error text quotes it: at most the first 200 characters (cut between UTF-8 sequences,
// counting each sequence as one character), followed by "…" when something was cut off.
inline constexpr std::size_t kQuotedInputCharacters = 200;
std::string quoted_input(std::string_view text);

// A path as a UTF-8 string; characters that cannot be represented are replaced.
std::string path_to_string(const std::filesystem::path& path);

// The current UTC time in nanoseconds since the Unix epoch; 0 when it does not fit in 64 bits.
std::int64_t job_stamp();

// The current local time formatted with a strftime pattern, e.g. "%Y%m%d_%H%M%S".
std::string local_timestamp(const char* pattern);

}  // namespace plenatrix

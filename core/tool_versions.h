// The versions the outside tools report about themselves, read once per file and modification time.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace plenatrix {

// The version in a tool's version output: the word after "version" on the first line
// ("ffmpeg version 5.1.9-0+deb12u1", "aria2 version 1.37.0"), else its first word that begins with a
// digit, or with "v" and a digit ("2025.11.12", "deno 2.9.6 (stable…)", "v22.1.0" without the "v").
std::optional<std::string> version_from_output(std::string_view output);

// Compares the leading dotted numbers of two versions ("2025.11.12" < "2025.11.12.1" < "2026.1.2");
// missing parts count as 0 and whatever follows the numbers ("-0+deb12u1") is ignored.
int compare_versions(std::string_view a, std::string_view b);

// True when `version` is at least `minimum`.
bool version_at_least(std::string_view version, std::string_view minimum);

// Runs `program -version` (ffmpeg, ffprobe) or `program --version` (the others, by file name) and reads its
// version. The answer is kept per resolved file, its size and modification time, so asking again for an
// unchanged file starts nothing. No version when the program cannot run, fails or prints none.
boost::asio::awaitable<std::optional<std::string>> tool_version(std::filesystem::path program);

}  // namespace plenatrix

// The download engine: which yt-dlp runs, the browser whose cookies it reads, and what every run of it gets.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace plenatrix {

// The oldest yt-dlp that understands every option our command lines pass.
inline constexpr std::string_view kMinimumSystemYtdlp = "2025.11.12";

// One literal on one line: the page finds this text by it to show it in the user's language.
// clang-format off
inline constexpr std::string_view kEngineMissingText = "The download engine (yt-dlp) is not installed yet. Connect to the internet and restart Plenatrix, or install yt-dlp 2025.11.12 or newer.";
// clang-format on

// The yt-dlp a command runs: the tool folder's, else one on PATH that reports kMinimumSystemYtdlp or newer.
// Fails with kEngineMissingText (code not_found) when there is neither, so a command stops before any work.
boost::asio::awaitable<Result<std::string>> engine_program();

// The browsers whose cookies yt-dlp can read, as yt-dlp names them.
const std::vector<std::string_view>& cookie_browsers();

// Checks a "BROWSER[:PROFILE]" choice and returns it in stored form (browser name in lower case, an empty
// profile dropped). Refuses an unknown browser with "Unknown browser: {}".
Result<std::string> normalise_cookies_browser(std::string_view value);

// The stored choice (config.json, cookies_from_browser), when one is set and valid.
std::optional<std::string> cookies_browser();
Status write_cookies_browser(const std::optional<std::string>& value);

}  // namespace plenatrix

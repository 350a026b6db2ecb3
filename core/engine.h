// The download engine: which yt-dlp runs, the release channel it is kept at, the browser whose cookies it reads,
// and what every run of it gets (cookies, speed limit).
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

// Where the tool folder's yt-dlp comes from: yt-dlp's stable releases (the default) or its nightly builds.
enum class YtdlpChannel { Stable, Nightly };

// "stable" or "nightly": the channel's name in commands and in config.json.
std::string_view ytdlp_channel_name(YtdlpChannel channel);

// The channel a name gives: exactly "stable" or "nightly"; anything else is refused with
// "Unknown yt-dlp channel: {}" (code invalid_argument).
Result<YtdlpChannel> parse_ytdlp_channel(std::string_view name);

// The stored channel (config.json, ytdlp_channel); stable when none or an unknown one is stored.
YtdlpChannel ytdlp_channel();
Status write_ytdlp_channel(YtdlpChannel channel);

// Checks a download speed limit in yt-dlp's rate notation (`--limit-rate`): bytes per second as a positive
// number with an optional fraction and an optional K, M or G (any case), such as "500K", "4.2M" or "1048576".
// Returns it in stored form (trimmed, the suffix in upper case); anything else is refused with
// "Invalid speed limit: {}. …" (code invalid_argument).
Result<std::string> normalise_speed_limit(std::string_view value);

// The stored limit (config.json, speed_limit), when one is set and valid; every yt-dlp run then gets
// "--limit-rate" and the limit.
std::optional<std::string> speed_limit();
Status write_speed_limit(const std::optional<std::string>& value);

}  // namespace plenatrix

// Choosing the yt-dlp to run (no silent fall-back to an incompatible one), and the user's engine choices: the
// release channel, the browser whose cookies yt-dlp reads and the download speed limit.
#include "core/engine.h"

#include <algorithm>

#include "core/config_file.h"
#include "core/folders.h"
#include "core/search_path.h"
#include "core/text.h"
#include "core/tool_runner.h"
#include "core/tool_versions.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Each key is shared by a reader and a writer further down, so renaming one leaves choices that
// users have already stored unread.
constexpr std::string_view kCookiesKey = "cookies_from_browser";
constexpr std::string_view kChannelKey = "ytdlp_channel";
constexpr std::string_view kSpeedLimitKey = "speed_limit";
// Counted in bytes after trimming: a profile of 1024 bytes passes, one of 1025 is refused.
constexpr std::size_t kMaxProfileLength = 1024;
// Far above any real rate ("1024G" is a terabyte per second); keeps a pasted wall of digits out of the settings.
constexpr std::size_t kMaxSpeedLimitLength = 24;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 character would be
// negative there, compare below 0x20 and get a profile such as "Zoë" refused.
bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

boost::asio::awaitable<Result<std::string>> engine_program() {
  fs::path own = tool_file("yt-dlp");
  std::error_code ec;
  // The tool folder's copy wins by being there; its version is not asked. With the error_code
  // overload a failed lookup counts as absent instead of throwing.
  if (fs::exists(own, ec)) co_return own.string();
  auto system = find_on_search_path("yt-dlp", tool_folder());
  if (system) {
    auto version = co_await tool_version(*system);
    // A system copy whose version cannot be told is treated like one that is too old, and the
    // command ends with the missing-engine text.
    if (version && version_at_least(*version, kMinimumSystemYtdlp)) co_return system->string();
  }
  co_return fail(ErrorCode::NotFound, std::string(kEngineMissingText));
}

const std::vector<std::string_view>& cookie_browsers() {
  // Keep the names in lower case: normalise_cookies_browser lowers the input before it compares,
  // so an entry with a capital could not match.
  static const std::vector<std::string_view> names{"firefox", "chromium", "chrome", "brave",
                                                   "edge",    "opera",    "vivaldi"};
  return names;
}

// Splits at the first colon, so a profile may contain colons itself: " Firefox : work:1 " becomes
// "firefox:work:1". Without a colon the position is npos and the whole text is the browser. Stored
// form passes through unchanged, which lets cookies_browser run it again on what it reads.
Result<std::string> normalise_cookies_browser(std::string_view value) {
  std::string text = trim(value);
  auto colon = text.find(':');
  std::string browser = to_lower_ascii(trim(std::string_view(text).substr(0, colon)));
  std::string profile = colon == std::string::npos ? std::string() : trim(std::string_view(text).substr(colon + 1));
  if (std::find(cookie_browsers().begin(), cookie_browsers().end(), browser) == cookie_browsers().end())
    return fail(ErrorCode::InvalidArgument, "Unknown browser: {}", quoted_input(text.substr(0, colon)));
  if (profile.size() > kMaxProfileLength || has_control_character(profile))
    return fail(ErrorCode::InvalidArgument, "Invalid browser profile: {}", quoted_input(profile));
  if (profile.empty()) return browser;
  return browser + ":" + profile;
}

// The stored value is checked again, because the settings may hold a value that did not come
// through normalise_cookies_browser. A bad one reads as no choice, not as an error.
std::optional<std::string> cookies_browser() {
  auto stored = read_config_value(kCookiesKey);
  if (!stored.is_string()) return std::nullopt;
  auto checked = normalise_cookies_browser(stored.get_ref<const std::string&>());
  if (!checked) return std::nullopt;
  return *checked;
}

// Stores the value unchecked, so pass it through normalise_cookies_browser first; otherwise
// cookies_browser may drop it on reading. No value is written as JSON null, which the reader's
// is_string test turns back into none.
Status write_cookies_browser(const std::optional<std::string>& value) {
  return write_config_value(kCookiesKey, value ? nlohmann::json(*value) : nlohmann::json(nullptr));
}

// These names must stay the ones parse_ytdlp_channel accepts, or a stored nightly choice would
// read back as stable.
std::string_view ytdlp_channel_name(YtdlpChannel channel) {
  return channel == YtdlpChannel::Nightly ? "nightly" : "stable";
}

Result<YtdlpChannel> parse_ytdlp_channel(std::string_view name) {
  if (name == "stable") return YtdlpChannel::Stable;
  if (name == "nightly") return YtdlpChannel::Nightly;
  return fail(ErrorCode::InvalidArgument, "Unknown yt-dlp channel: {}", quoted_input(name));
}

YtdlpChannel ytdlp_channel() {
  auto stored = read_config_value(kChannelKey);
  if (!stored.is_string()) return YtdlpChannel::Stable;
  auto channel = parse_ytdlp_channel(stored.get_ref<const std::string&>());
  return channel ? *channel : YtdlpChannel::Stable;
}

Status write_ytdlp_channel(YtdlpChannel channel) {
  return write_config_value(kChannelKey, std::string(ytdlp_channel_name(channel)));
}

// yt-dlp's own reading of a rate: digits, optionally "." and digits, optionally one unit letter; above zero.
Result<std::string> normalise_speed_limit(std::string_view value) {
  // Kept apart from `text`, whose unit letter is changed below, so that a refusal quotes what was
  // typed: "4.2mb" is reported as such although `text` is "4.2Mb" by then.
  const std::string given = trim(value);
  std::string text = given;
  auto refuse = [&] {
    return fail(ErrorCode::InvalidArgument,
                "Invalid speed limit: {}. Use bytes per second, optionally with K, M or G, such as 500K or 4.2M.",
                quoted_input(given));
  };
  if (text.empty() || text.size() > kMaxSpeedLimitLength) return refuse();
  std::size_t at = 0;
  bool above_zero = false;
  // Moves the shared position `at` over a run of digits and tells whether there was at least one.
  // `above_zero` carries over from the whole part to the fraction, so "0.5M" is accepted and
  // "0.0M" is refused.
  auto digits = [&] {
    std::size_t start = at;
    for (; at < text.size() && is_digit(text[at]); ++at) above_zero = above_zero || text[at] != '0';
    return at > start;
  };
  if (!digits()) return refuse();
  if (at < text.size() && text[at] == '.') {
    ++at;
    // A point needs digits on both sides: "5." fails here, and ".5" has already failed at the
    // first run.
    if (!digits()) return refuse();
  }
  if (at < text.size()) {
    char unit = to_upper_ascii(std::string_view(text).substr(at, 1))[0];
    if (unit != 'K' && unit != 'M' && unit != 'G') return refuse();
    text[at++] = unit;
  }
  // Text left after the unit is refused: for "500KB" the position stops at 4 of 5.
  if (at != text.size() || !above_zero) return refuse();
  return text;
}

// An invalid stored limit reads as no limit, so a damaged setting does not reach yt-dlp's command
// line.
std::optional<std::string> speed_limit() {
  auto stored = read_config_value(kSpeedLimitKey);
  if (!stored.is_string()) return std::nullopt;
  auto checked = normalise_speed_limit(stored.get_ref<const std::string&>());
  if (!checked) return std::nullopt;
  return *checked;
}

Status write_speed_limit(const std::optional<std::string>& value) {
  return write_config_value(kSpeedLimitKey, value ? nlohmann::json(*value) : nlohmann::json(nullptr));
}

}  // namespace plenatrix

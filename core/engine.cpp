// Choosing the yt-dlp to run (no silent fall-back to an incompatible one) and the browser-cookies choice.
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

constexpr std::string_view kCookiesKey = "cookies_from_browser";
constexpr std::size_t kMaxProfileLength = 1024;

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

boost::asio::awaitable<Result<std::string>> engine_program() {
  fs::path own = tool_file("yt-dlp");
  std::error_code ec;
  if (fs::exists(own, ec)) co_return own.string();
  auto system = find_on_search_path("yt-dlp", tool_folder());
  if (system) {
    auto version = co_await tool_version(*system);
    if (version && version_at_least(*version, kMinimumSystemYtdlp)) co_return system->string();
  }
  co_return fail(ErrorCode::NotFound, std::string(kEngineMissingText));
}

const std::vector<std::string_view>& cookie_browsers() {
  static const std::vector<std::string_view> names{"firefox", "chromium", "chrome", "brave",
                                                   "edge",    "opera",    "vivaldi"};
  return names;
}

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

std::optional<std::string> cookies_browser() {
  auto stored = read_config_value(kCookiesKey);
  if (!stored.is_string()) return std::nullopt;
  auto checked = normalise_cookies_browser(stored.get_ref<const std::string&>());
  if (!checked) return std::nullopt;
  return *checked;
}

Status write_cookies_browser(const std::optional<std::string>& value) {
  return write_config_value(kCookiesKey, value ? nlohmann::json(*value) : nlohmann::json(nullptr));
}

}  // namespace plenatrix

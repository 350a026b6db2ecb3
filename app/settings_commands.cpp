// The commands through which the page reads and changes the user's choices: download folder, browser cookies
// (and the browsers found on this machine), yt-dlp's release channel, the download speed limit, and what became
// of a damaged settings file.
#include "app/app_commands.h"
#include "core/browser_folders.h"
#include "core/config_file.h"
#include "core/engine.h"
#include "core/folders.h"
#include "core/text.h"
#include "options/commands.h"

namespace plenatrix {

boost::asio::awaitable<Reply> get_config_download_dir(const Args&, HostContext&) {
  auto folder = read_custom_download_dir();
  if (!folder) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(path_to_string(*folder));
}

boost::asio::awaitable<Reply> get_download_dir(const Args&, HostContext&) {
  auto chosen = read_custom_download_dir();
  std::filesystem::path fallback = downloads_known_folder().value_or(std::filesystem::temp_directory_path());
  co_return nlohmann::json{{"path", path_to_string(chosen.value_or(fallback))},
                           {"chosen", chosen.has_value()},
                           {"default", path_to_string(fallback)}};
}

boost::asio::awaitable<Reply> set_custom_download_dir(const Args& args, HostContext&) {
  auto written = write_custom_download_dir(args.optional_string("path"));
  if (!written) co_return written.failure();
  co_return nlohmann::json(nullptr);
}

boost::asio::awaitable<Reply> get_cookies_browser(const Args&, HostContext&) {
  auto choice = cookies_browser();
  if (!choice) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(*choice);
}

// [{"file": <where a damaged config.json was set aside>}, …] for this run of the host, oldest first; [] when
// the settings file was read as it is.
boost::asio::awaitable<Reply> get_settings_notices(const Args&, HostContext&) {
  nlohmann::json notices = nlohmann::json::array();
  for (const auto& file : damaged_settings_set_aside()) notices.push_back({{"file", path_to_string(file)}});
  co_return notices;
}

// "BROWSER[:PROFILE]", or null (or an empty text) for none.
boost::asio::awaitable<Reply> set_cookies_browser(const Args& args, HostContext&) {
  auto value = args.optional_string("value");
  std::optional<std::string> stored;
  if (value && !trim(*value).empty()) {
    auto checked = normalise_cookies_browser(*value);
    if (!checked) co_return checked.failure();
    stored = *checked;
  }
  auto written = write_cookies_browser(stored);
  if (!written) co_return written.failure();
  if (!stored) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(*stored);
}

// The browsers of the cookies choice whose profile folder exists in the user's home, e.g. ["firefox", "chrome"].
boost::asio::awaitable<Reply> get_cookie_browsers_found(const Args&, HostContext&) {
  co_return nlohmann::json(cookie_browsers_found());
}

boost::asio::awaitable<Reply> get_ytdlp_channel(const Args&, HostContext&) {
  co_return nlohmann::json(ytdlp_channel_name(ytdlp_channel()));
}

// "stable" or "nightly". A change of channel starts an engine update in the background at once, which installs
// the latest build of the new channel; the reply does not wait for it.
boost::asio::awaitable<Reply> set_ytdlp_channel(const Args& args, HostContext& context) {
  auto channel = parse_ytdlp_channel(args.string("value"));
  if (!channel) co_return channel.failure();
  const bool changed = *channel != ytdlp_channel();
  auto written = write_ytdlp_channel(*channel);
  if (!written) co_return written.failure();
  if (changed) start_engine_update(context);
  co_return nlohmann::json(ytdlp_channel_name(*channel));
}

boost::asio::awaitable<Reply> get_speed_limit(const Args&, HostContext&) {
  auto limit = speed_limit();
  if (!limit) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(*limit);
}

// A rate in yt-dlp's notation ("500K", "4.2M", "1048576"), or null (or an empty text) for no limit.
boost::asio::awaitable<Reply> set_speed_limit(const Args& args, HostContext&) {
  auto value = args.optional_string("value");
  std::optional<std::string> stored;
  if (value && !trim(*value).empty()) {
    auto checked = normalise_speed_limit(*value);
    if (!checked) co_return checked.failure();
    stored = *checked;
  }
  auto written = write_speed_limit(stored);
  if (!written) co_return written.failure();
  if (!stored) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(*stored);
}

}  // namespace plenatrix

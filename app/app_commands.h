// The application core's own commands: the settings (download folder, cookies, engine channel, speed limit,
// tags and cover art, file-name pattern), the
// small desktop commands, the "Recent" history, the page's language, and cancelling the host's work.
#pragma once

#include "app/command_table.h"

namespace plenatrix {

boost::asio::awaitable<Reply> get_config_download_dir(const Args&, HostContext&);
// The folder files go to now (download_folder()): {"path", "chosen": whether it is the user's choice, "default":
// the folder used without one}.
boost::asio::awaitable<Reply> get_download_dir(const Args&, HostContext&);
boost::asio::awaitable<Reply> set_custom_download_dir(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_cookies_browser(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_settings_notices(const Args&, HostContext&);
boost::asio::awaitable<Reply> set_cookies_browser(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_cookie_browsers_found(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_ytdlp_channel(const Args&, HostContext&);
boost::asio::awaitable<Reply> set_ytdlp_channel(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_speed_limit(const Args&, HostContext&);
boost::asio::awaitable<Reply> set_speed_limit(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_embed_metadata(const Args&, HostContext&);
boost::asio::awaitable<Reply> set_embed_metadata(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_file_name_pattern(const Args&, HostContext&);
boost::asio::awaitable<Reply> set_file_name_pattern(const Args&, HostContext&);
boost::asio::awaitable<Reply> check_file_exists(const Args&, HostContext&);
Reply delete_temp_file(const Args&, HostContext&);

boost::asio::awaitable<Reply> select_directory(const Args&, HostContext&);
boost::asio::awaitable<Reply> select_local_file(const Args&, HostContext&);
boost::asio::awaitable<Reply> select_multiple_local_files(const Args&, HostContext&);
boost::asio::awaitable<Reply> show_file_in_folder(const Args&, HostContext&);
boost::asio::awaitable<Reply> open_file(const Args&, HostContext&);
Reply restart_app(const Args&, HostContext&);  // does not return: the process is replaced

boost::asio::awaitable<Reply> get_history(const Args&, HostContext&);
boost::asio::awaitable<Reply> remove_history_entry(const Args&, HostContext&);
boost::asio::awaitable<Reply> clear_history(const Args&, HostContext&);
Reply set_page_language(const Args&, HostContext&);

boost::asio::awaitable<Reply> cancel_all_downloads(const Args&, HostContext&);
boost::asio::awaitable<Reply> cancel_job(const Args&, HostContext&);
boost::asio::awaitable<Reply> get_jobs(const Args&, HostContext&);
boost::asio::awaitable<Reply> pause_job(const Args&, HostContext&);
boost::asio::awaitable<Reply> resume_job(const Args&, HostContext&);
boost::asio::awaitable<Reply> retry_job(const Args&, HostContext&);

}  // namespace plenatrix

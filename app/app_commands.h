// The application core's own commands: the download-folder setting and the small desktop commands.
#pragma once

#include "app/command_table.h"

namespace plenatrix {

boost::asio::awaitable<Reply> get_config_download_dir(const Args&, HostContext&);
boost::asio::awaitable<Reply> set_custom_download_dir(const Args&, HostContext&);
boost::asio::awaitable<Reply> check_file_exists(const Args&, HostContext&);
Reply delete_temp_file(const Args&, HostContext&);

}  // namespace plenatrix

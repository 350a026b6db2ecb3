// The local services' commands: the streaming server's port and the browser extension export.
#pragma once

#include "core/command.h"

namespace plenatrix {

boost::asio::awaitable<Reply> get_stream_port(const Args&, HostContext&);
boost::asio::awaitable<Reply> open_chrome_extension_folder(const Args&, HostContext&);

}  // namespace plenatrix

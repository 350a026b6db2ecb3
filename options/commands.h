// The tools-and-updates commands the page can invoke: the yt-dlp update (with tool provisioning) and self-update.
#pragma once

#include "core/command.h"

namespace plenatrix {

boost::asio::awaitable<Reply> update_ytdlp_binary(const Args&, HostContext&);
boost::asio::awaitable<Reply> perform_self_update(const Args&, HostContext&);

}  // namespace plenatrix

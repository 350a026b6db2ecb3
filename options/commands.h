// The tools-and-updates commands the page can invoke: the yt-dlp update (with tool provisioning) and self-update.
#pragma once

#include "core/command.h"

namespace plenatrix {

boost::asio::awaitable<Reply> update_ytdlp_binary(const Args&, HostContext&);
// Starts update_ytdlp_binary on the host's runtime without waiting for it; its outcome becomes
// get_engine_status's lastUpdate.
void start_engine_update(HostContext& context);
boost::asio::awaitable<Reply> perform_self_update(const Args&, HostContext&);

}  // namespace plenatrix

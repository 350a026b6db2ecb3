// The batch command the page can invoke: many links and files downloaded or converted, packed into one ZIP.
#pragma once

#include "core/command.h"

namespace plenatrix {

boost::asio::awaitable<Reply> download_multiple_media_async(const Args&, HostContext&);

}  // namespace plenatrix

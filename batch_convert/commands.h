// The batch command the page can invoke: many links and files downloaded or converted, packed into one ZIP.
#pragma once

#include "core/command.h"

namespace plenatrix {

boost::asio::awaitable<Result<JobOutcome>> download_multiple_media_async(const Args&, HostContext&, const std::shared_ptr<Job>&);

// A playlist's chosen entries, four at a time, into a folder named after it in the download folder.
boost::asio::awaitable<Result<JobOutcome>> download_playlist(const Args&, HostContext&, const std::shared_ptr<Job>&);

}  // namespace plenatrix

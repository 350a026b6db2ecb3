// The media-download commands the page can invoke: single download and conversion, direct streams.
#pragma once

#include "core/command.h"

namespace plenatrix {

boost::asio::awaitable<Reply> get_direct_media_url(const Args&, HostContext&);
boost::asio::awaitable<Reply> prepare_web_stream(const Args&, HostContext&);
boost::asio::awaitable<Result<JobOutcome>> download_media_stream(const Args&, HostContext&, const std::shared_ptr<Job>&);
// What a link is (core/media_info.h), as one "info" job.
boost::asio::awaitable<Result<JobOutcome>> get_media_info(const Args&, HostContext&, const std::shared_ptr<Job>&);
// Its job: "convert" for a local file (titled by its name), "range" for a link with a range, else "download".
Job::Description describe_media_stream(const Args&);

}  // namespace plenatrix

// The check of a file fetched from a link: it must hold audio or video, and a range must last about as asked.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/result.h"

namespace plenatrix {

class Job;

// ffprobe reads `file`: a file with no audio or video stream, or one that lasts (next to) nothing, fails
// "The fetched file holds no audio or video"; with `asked` seconds known, a length off by more than
// max(2 s, a fifth of it) fails "The fetched range lasts … s instead of the … s asked for". Either way the
// file is removed. When ffprobe cannot be started the file passes unchecked; a probe a signal stopped fails.
boost::asio::awaitable<Status> check_fetched_media(std::shared_ptr<Job> job, std::filesystem::path file,
                                                   std::optional<double> asked);

// Whether a fetched length is far from the asked one, as check_fetched_media judges it.
bool far_from_asked(double lasts, double asked);

}  // namespace plenatrix

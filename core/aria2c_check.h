// Before a yt-dlp download: provide aria2c when the tool folder has none. The outcome is not reported.
// The host registers who fetches aria2c (the tool provisioning) in its work registry; work that wants it only
// asks here.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "core/work_registry.h"

namespace plenatrix {

// True when an entry named "aria2c" exists in the tool folder (a link counts).
bool aria2c_present();

// Runs the host's aria2c provisioning when aria2c is missing from the tool folder and ignores its result;
// without a registered provider nothing is fetched.
boost::asio::awaitable<void> provide_aria2c_if_missing(const WorkRegistry& work);

}  // namespace plenatrix

// Before a yt-dlp download: provide aria2c when the tool folder has none. The outcome is not reported.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace plenatrix {

// True when an entry named "aria2c" exists in the tool folder (a link counts).
bool aria2c_present();

// Runs the aria2c provisioning when aria2c is missing from the tool folder and ignores its result.
boost::asio::awaitable<void> provide_aria2c_if_missing();

}  // namespace plenatrix

// Before a yt-dlp download: provide aria2c when the tool folder has none. The outcome is not reported.
// The host registers who fetches aria2c (the tool provisioning); work that wants it only asks here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "core/result.h"

namespace plenatrix {

using Aria2cProvider = std::function<boost::asio::awaitable<Status>()>;

// Registers the fetcher that provide_aria2c_if_missing runs; set once at start-up, before work runs.
void set_aria2c_provider(Aria2cProvider provider);

// True when an entry named "aria2c" exists in the tool folder (a link counts).
bool aria2c_present();

// Runs the registered aria2c provisioning when aria2c is missing from the tool folder and ignores its
// result; without a registered provider nothing is fetched.
boost::asio::awaitable<void> provide_aria2c_if_missing();

}  // namespace plenatrix

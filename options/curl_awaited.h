// Runs one libcurl transfer on the awaiting task's runtime: no thread of its own, no worker held while it waits.
#pragma once

#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>

namespace plenatrix {

// Performs the configured easy handle to its end and returns what curl_easy_perform would have returned.
// The handle's sockets are watched by the runtime and its time-outs are timers of the runtime; its callbacks
// run on one strand, one at a time, while the awaiting task is suspended. `easy` must stay valid until the
// result is back; it is detached again by then.
boost::asio::awaitable<CURLcode> perform_awaited(CURL* easy);

}  // namespace plenatrix

// The media streaming server: a local file re-encoded live by ffmpeg to fragmented MP4 and relayed
// over loopback HTTP in chunked coding, several clients at once, each with its own ffmpeg.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/fields.hpp>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cancel_scope.h"

namespace plenatrix {

// The port the streaming server listens on; 0 until it has bound (and for good if it could not).
unsigned short stream_port();

// The most ffmpeg children streaming at once; a further client waits until one of them ends.
inline constexpr std::size_t kStreamSlots = 4;

// The requested file of one request: the last `file` query parameter of its target, form-decoded ('+' is a
// space) and read as UTF-8 with replacement characters; empty when the target is not an origin form
// (Boost.URL, as the page's listener reads its targets: raw bytes outside ASCII, a '%' without two hex
// digits) or has no such parameter.
std::string requested_file(std::string_view target);

// The Content-Type of the file's ending (case-sensitive) when the media format table marks that ending
// stream-typed ("mp3", "wav", "m4a", "ogg", "webm"); "video/mp4" for any other ending.
std::string_view stream_content_type(std::string_view file);

// ffmpeg's arguments for streaming `input`.
std::vector<std::string> stream_ffmpeg_args(const std::string& input);

// True when one of the request's Cookie headers carries the page's session cookie `page_cookie`
// ("name=value").
bool carries_page_cookie(const boost::beast::http::fields& headers, std::string_view page_cookie);

// Binds 127.0.0.1 on a port the system chooses, publishes it, writes the start line, and serves
// connections, each on its own strand of `executor`, for as long as it runs. Only requests that
// carry the page's session cookie are served. The ffmpeg runs belong to `scope` (the host's jobless
// downloads, which "cancel all" ends).
boost::asio::awaitable<void> run_stream_server(boost::asio::any_io_executor executor, std::string page_cookie,
                                               std::shared_ptr<const CancelScope> scope = nullptr);

}  // namespace plenatrix

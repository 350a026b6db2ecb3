// HTTP plumbing the loopback listeners share, on Boost.Beast: reading a request head within a size limit
// and a time-out, and short text responses.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace plenatrix {

struct HeadLimits {
  std::uint32_t header_bytes;                   // the most a request head may take, request line included
  std::chrono::steady_clock::duration timeout;  // the time the client has to deliver it
};

// Reads the head of one request into `parser`. The deadline stays set on the stream, so that a body read
// which follows has to finish within the same time. The error is Beast's: http::error::header_limit for a
// head over the limit, http::error::body_limit for an announced body over the parser's body limit,
// beast::error::timeout when the time ran out.
template <class Body>
boost::asio::awaitable<boost::beast::error_code> read_request_head(boost::beast::tcp_stream& stream,
                                                                   boost::beast::flat_buffer& buffer,
                                                                   boost::beast::http::request_parser<Body>& parser,
                                                                   HeadLimits limits) {
  parser.header_limit(limits.header_bytes);
  stream.expires_after(limits.timeout);
  auto [ec, n] = co_await boost::beast::http::async_read_header(stream, buffer, parser,
                                                                boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return ec;
}

using TextResponse = boost::beast::http::response<boost::beast::http::string_body>;

// Gives `response` a text body: Content-Type and then Content-Length follow the fields it already has.
void set_text_body(TextResponse& response, std::string body, std::string_view content_type);

// An HTTP/1.1 answer after which the connection ends: the status line, then Content-Type: text/plain,
// Content-Length and Connection: close, in that order, and `body`.
TextResponse closing_text_response(boost::beast::http::status status, std::string body);

}  // namespace plenatrix

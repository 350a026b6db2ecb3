// Request heads read within a size limit and a time-out over a real loopback connection, and the bytes of the
// short text responses.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>
#include <thread>

#include "core/http_head.h"

namespace plenatrix {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// ec holds the outcome of the head read, or of the body read once the head has succeeded. When the
// head fails, the three strings stay empty.
struct HeadRead {
  beast::error_code ec;
  std::string target;
  std::string cookie;
  std::string body;  // read after the head, within the same deadline
};

// Sends `bytes` to a listener on 127.0.0.1 (keeping the connection open) and reads one request there.
HeadRead read_from_client(const std::string& bytes, HeadLimits limits) {
  // The acceptor listens as soon as it is built, so connect and write finish through the kernel's
  // queue and buffers before the server coroutine accepts. The write blocks, so the bytes must fit
  // those buffers.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::write(client, asio::buffer(bytes));
  // The coroutine reaches the acceptor and limits by reference through this lambda object, so the
  // lambda stays a named local that outlives io.run().
  auto server = [&]() -> asio::awaitable<HeadRead> {
    beast::tcp_stream stream(co_await acceptor.async_accept(asio::use_awaitable));
    beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    HeadRead read;
    read.ec = co_await read_request_head(stream, buffer, parser, limits);
    if (read.ec) co_return read;
    read.target = std::string(parser.get().target());
    read.cookie = std::string(parser.get()[http::field::cookie]);
    // The same buffer and parser go on from the head, since bytes read past the blank line may
    // already be part of the body. as_tuple returns the error as a value instead of throwing it.
    auto [body_ec, n] = co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    read.ec = body_ec;
    read.body = parser.get().body();
    co_return read;
  };
  auto result = asio::co_spawn(io, server(), asio::use_future);
  // run() returns when the coroutine has ended, so get() does not wait. The client is still open
  // here: a short request meets the deadline, not an end of stream.
  io.run();
  return result.get();
}

TEST(HttpHead, ReadsTheHeadWithinItsLimitAndTime) {
  const HeadLimits limits{4096, std::chrono::seconds(30)};
  auto read = read_from_client(
      "POST /invoke/x?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: a=1; b=2\r\n"
      "Content-Length: 4\r\n\r\nbody",
      limits);
  EXPECT_FALSE(read.ec) << read.ec.message();
  EXPECT_EQ(read.target, "/invoke/x?a=1");
  EXPECT_EQ(read.cookie, "a=1; b=2");
  EXPECT_EQ(read.body, "body");
}

TEST(HttpHead, RefusesAHeadOverTheLimit) {
  // The 5000 padding bytes alone exceed 4096 but fit well within 65536.
  const std::string head = "GET / HTTP/1.1\r\nX-Padding: " + std::string(5000, 'p') + "\r\n\r\n";
  EXPECT_EQ(read_from_client(head, HeadLimits{4096, std::chrono::seconds(30)}).ec, http::error::header_limit);
  // The same head within a larger limit is read.
  EXPECT_FALSE(read_from_client(head, HeadLimits{64 * 1024, std::chrono::seconds(30)}).ec);
}

TEST(HttpHead, GivesUpOnAClientThatStopsMidHead) {
  // The client stays connected but never finishes its head.
  auto read =
      read_from_client("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", HeadLimits{4096, std::chrono::milliseconds(300)});
  // No blank line ends this head, so the time-out comes from read_request_head.
  EXPECT_EQ(read.ec, beast::error::timeout);
  // The deadline covers the body that follows the head, too.
  read = read_from_client("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc",
                          HeadLimits{4096, std::chrono::milliseconds(300)});
  // This head is whole, but only 3 of the 10 promised bytes arrive, so the error is the one from
  // the body read.
  EXPECT_EQ(read.ec, beast::error::timeout);
}

// Beast's operator<< writes the wire form, so the tests compare field order and line ends too.
std::string serialised(const TextResponse& response) {
  std::ostringstream out;
  out << response;
  return out.str();
}

TEST(HttpHead, ClosingTextResponsesHaveTheirFixedBytes) {
  // The reason phrase comes from the status and the length from the text: 9 for "Forbidden", 14
  // for "File Not Found" below.
  EXPECT_EQ(serialised(closing_text_response(http::status::forbidden, "Forbidden")),
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
            "Forbidden");
  EXPECT_EQ(serialised(closing_text_response(http::status::not_found, "File Not Found")),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"
            "File Not Found");
}

TEST(HttpHead, TextBodyFollowsTheFieldsAlreadySet) {
  TextResponse response{http::status::ok, 11};
  response.set(http::field::server, "Plenatrix");
  // With version 11 (HTTP/1.1), turning keep-alive off adds "Connection: close". Being set before
  // the body, it comes ahead of Content-Type here, unlike in the closing responses above.
  response.keep_alive(false);
  set_text_body(response, "{}", "application/json");
  EXPECT_EQ(serialised(response),
            "HTTP/1.1 200 OK\r\nServer: Plenatrix\r\nConnection: close\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\n\r\n{}");
}

}  // namespace
}  // namespace plenatrix

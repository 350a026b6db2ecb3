// The media streaming server: reading the request head, the two response heads, and the ffmpeg relay as
// Beast's chunked encoding.
#include "services/stream_server.h"

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/url/parse.hpp>
#include <filesystem>
#include <iostream>
#include <memory>

#include "core/cookies.h"
#include "core/diagnostics.h"
#include "core/http_head.h"
#include "core/listener.h"
#include "core/media_formats.h"
#include "core/same_secret.h"
#include "core/slots.h"
#include "core/text.h"
#include "core/tool_runner.h"

namespace plenatrix {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// A browser's request head carries every cookie it holds for 127.0.0.1, other local programs' too.
constexpr std::uint32_t kHeadLimit = 64 * 1024;
constexpr auto kHeadTimeout = std::chrono::seconds(10);
// Open connections at most: streaming, waiting for an ffmpeg slot, or still sending their head.
constexpr std::size_t kConnectionCap = 16;
constexpr std::size_t kRelayBlock = 8192;

std::atomic<unsigned short> published_port{0};

// What every connection of one server shares.
struct ServerState {
  std::string page_cookie;
  std::shared_ptr<Slots> ffmpeg_slots;
  std::shared_ptr<const CancelScope> scope;
};

// A head the parser refused (as opposed to a client that went silent or away before finishing it).
bool is_malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// Copies ffmpeg's output to the client as chunks of at most 8192 bytes, then the last chunk.
// Ends early when a write fails (the client has gone).
asio::awaitable<void> relay(StreamedChild& child, tcp::socket& socket) {
  std::array<char, kRelayBlock> block;
  auto& output = child.output();
  for (;;) {
    auto [read_ec, n] = co_await output.async_read_some(asio::buffer(block), use_tuple);
    if (n > 0) {
      auto [write_ec, written] =
          co_await asio::async_write(socket, http::make_chunk(asio::buffer(block.data(), n)), use_tuple);
      if (write_ec) co_return;
    }
    if (read_ec) break;
  }
  // Only an ffmpeg that ended by itself ends the stream cleanly; one a signal stopped leaves it without its
  // last chunk, so the client sees a cut-off stream rather than a complete one.
  auto end = co_await child.wait_for_end();
  if (auto stopped = stopped_by_signal("ffmpeg", end)) {
    diagnostic("Media stream: " + *stopped);
    co_return;
  }
  co_await asio::async_write(socket, http::make_chunk_last(), use_tuple);
}

// Completes when the client closes its side or the connection fails; what it sends is discarded.
asio::awaitable<void> client_gone(tcp::socket& socket) {
  std::array<char, 1024> discard;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(discard), use_tuple);
    if (ec) co_return;
  }
}

// Ends the connection without resetting it: bytes the client has already sent are read first.
void close_connection(tcp::socket& socket) {
  boost::system::error_code ignored;
  std::array<char, 4096> discard;
  socket.non_blocking(true, ignored);
  while (socket.available(ignored) > 0 && !ignored) socket.read_some(asio::buffer(discard), ignored);
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

// Answers 400 Bad Request, 403 Forbidden or 404 "File Not Found" and ends the connection.
asio::awaitable<void> answer_and_close(tcp::socket& socket, http::status status) {
  auto text = status == http::status::not_found     ? "File Not Found"
              : status == http::status::bad_request ? "Bad Request"
                                                    : "Forbidden";
  auto response = closing_text_response(status, text);
  co_await http::async_write(socket, response, use_tuple);
  close_connection(socket);
}

asio::awaitable<void> serve_connection(tcp::socket accepted, std::shared_ptr<Connection> connection,
                                       std::shared_ptr<const ServerState> state) {
  beast::tcp_stream stream(std::move(accepted));
  beast::flat_buffer buffer;
  http::request_parser<http::empty_body> parser;
  const HeadLimits limits{kHeadLimit, kHeadTimeout};
  beast::error_code read_ec;
  {
    // Until its head has arrived the connection may be closed to make room for a new client.
    auto closable = connection->closes_with([&stream] {
      beast::error_code ignored;
      stream.socket().close(ignored);
    });
    read_ec = co_await read_request_head(stream, buffer, parser, limits);
    if (!read_ec) connection->set_busy(true);
  }
  tcp::socket socket = stream.release_socket();
  if (read_ec) {
    // A head the parser refused carries no cookie that could be trusted; a client that went away or
    // stayed silent past the time-out gets no answer.
    if (is_malformed(read_ec)) co_await answer_and_close(socket, http::status::forbidden);
    else close_connection(socket);
    co_return;
  }
  const auto& head = parser.get();
  if (!carries_page_cookie(head, state->page_cookie)) {
    co_await answer_and_close(socket, http::status::forbidden);
    co_return;
  }
  std::string file = requested_file(std::string_view(head.target().data(), head.target().size()));
  // A NUL would cut the name short where the system reads it.
  if (file.find('\0') != std::string::npos) {
    co_await answer_and_close(socket, http::status::bad_request);
    co_return;
  }
  std::error_code file_ec;
  // Only a regular file: a folder gives ffmpeg nothing to read, a FIFO or a device would keep it waiting.
  if (file.empty() || !fs::is_regular_file(fs::path(file), file_ec)) {
    co_await answer_and_close(socket, http::status::not_found);
    co_return;
  }

  // Waits for one of the ffmpeg slots; a client that leaves meanwhile gives up its place.
  auto waited = co_await (state->ffmpeg_slots->take() || client_gone(socket));
  if (waited.index() != 0 || !std::get<0>(waited)) {
    close_connection(socket);
    co_return;
  }
  Slots::Held slot = std::move(std::get<0>(waited));

  // The head of a chunked answer: its fields in this order, then ffmpeg's output chunk by chunk (relay).
  http::response<http::empty_body> response{http::status::ok, 11};
  response.set(http::field::content_type, stream_content_type(file));
  response.chunked(true);
  response.set(http::field::connection, "keep-alive");
  http::response_serializer<http::empty_body> serializer{response};
  auto [head_ec, head_written] = co_await http::async_write_header(socket, serializer, use_tuple);
  fs::path ffmpeg = tool_file("ffmpeg");
  if (head_ec || !fs::exists(ffmpeg, file_ec)) {
    close_connection(socket);
    co_return;
  }
  // An absolute path keeps ffmpeg from reading a name like "http:x" or "concat:a|b" as a protocol.
  std::string input = fs::absolute(fs::path(file), file_ec).string();
  ToolRequest request{ffmpeg.string(), stream_ffmpeg_args(input), {}};
  request.scope = state->scope;
  auto child = start_streamed(socket.get_executor(), request);
  if (!child) {
    close_connection(socket);
    co_return;
  }
  co_await (relay(**child, socket) || client_gone(socket));
  (*child)->terminate();
  close_connection(socket);
}

}  // namespace

unsigned short stream_port() { return published_port.load(); }

std::string requested_file(std::string_view target) {
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return {};
  std::string file;
  for (auto param : parsed->params())
    if (param.key == "file") file = to_utf8_lossy(param.value);
  return file;
}

std::string_view stream_content_type(std::string_view file) {
  const auto dot = file.rfind('.');
  if (dot != std::string_view::npos) {
    const MediaExtension* entry = find_media_extension(file.substr(dot + 1));
    if (entry != nullptr && entry->has(MediaUse::StreamTyped)) return entry->content_type;
  }
  return "video/mp4";
}

std::vector<std::string> stream_ffmpeg_args(const std::string& input) {
  return {"-re",
          "-i",
          input,
          "-c:v",
          "libx264",
          "-preset",
          "ultrafast",
          "-tune",
          "zerolatency",
          "-c:a",
          "aac",
          "-g",
          "30",
          "-f",
          "mp4",
          "-movflags",
          "frag_keyframe+empty_moov",
          "pipe:1"};
}

bool carries_page_cookie(const http::fields& headers, std::string_view page_cookie) {
  const auto equals = page_cookie.find('=');
  if (equals == std::string_view::npos) return false;
  const auto name = page_cookie.substr(0, equals);
  const auto value = page_cookie.substr(equals + 1);
  auto [begin, end] = headers.equal_range(http::field::cookie);
  for (auto header = begin; header != end; ++header) {
    for (const auto& cookie : parse_cookie_header(std::string_view(header->value().data(), header->value().size()))) {
      if (cookie.name == name && same_secret(cookie.value, value)) return true;
    }
  }
  return false;
}

asio::awaitable<void> run_stream_server(asio::any_io_executor executor, std::string page_cookie,
                                        std::shared_ptr<const CancelScope> scope) {
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) co_return;
  auto local = acceptor.local_endpoint(ec);
  if (!ec) {
    published_port.store(local.port());
    std::cout << ("FFmpeg Streaming Server started on port " + std::to_string(local.port()) + "\n") << std::flush;
  }
  auto state = std::make_shared<const ServerState>(
      ServerState{std::move(page_cookie), Slots::make(executor, kStreamSlots), std::move(scope)});
  ConnectionHandler serve = [state](tcp::socket socket, std::shared_ptr<Connection> connection) {
    return serve_connection(std::move(socket), std::move(connection), state);
  };
  ListenerLimits limits{"streaming server", kConnectionCap};
  co_await accept_connections(acceptor, executor, limits, serve);
}

}  // namespace plenatrix

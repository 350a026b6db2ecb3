// The media streaming server: request parsing, the two response heads, and the ffmpeg relay.
#include "services/stream_server.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/text.h"
#include "app/tool_runner.h"
#include "app/url/url.h"

namespace plenatrix {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kRequestLimit = 4096;
constexpr std::size_t kRelayBlock = 8192;

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 14\r\nConnection: close\r\n\r\n"
    "File Not Found";
constexpr std::string_view kForbidden =
    "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\n"
    "Forbidden";
constexpr std::string_view kLastChunk = "0\r\n\r\n";

std::atomic<unsigned short> published_port{0};

// The request's lines: "\n" or "\r\n" ends a line; a last line without an end still counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) parts.push_back(line.substr(start, i - start));
  }
  return parts;
}

asio::awaitable<void> send_all(tcp::socket& socket, std::string_view bytes) {
  co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), use_tuple);
}

// Copies ffmpeg's output to the client as chunks of at most 8192 bytes, then the last chunk.
// Ends early when a write fails (the client has gone).
asio::awaitable<void> relay(asio::readable_pipe& output, tcp::socket& socket) {
  std::array<char, kRelayBlock> block;
  for (;;) {
    auto [read_ec, n] = co_await output.async_read_some(asio::buffer(block), use_tuple);
    if (n > 0) {
      char size_line[24];
      int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      std::array<asio::const_buffer, 3> chunk{asio::buffer(size_line, static_cast<std::size_t>(size_length)),
                                              asio::buffer(block.data(), n), asio::buffer("\r\n", 2)};
      auto [write_ec, written] = co_await asio::async_write(socket, chunk, use_tuple);
      if (write_ec) co_return;
    }
    if (read_ec) break;
  }
  co_await asio::async_write(socket, asio::buffer(kLastChunk.data(), kLastChunk.size()), use_tuple);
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

asio::awaitable<void> serve_connection(tcp::socket socket, const std::string& page_cookie) {
  std::array<char, kRequestLimit> buffer;
  auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(buffer), use_tuple);
  if (read_ec || n == 0) {
    close_connection(socket);
    co_return;
  }
  std::string text = to_utf8_lossy(std::string_view(buffer.data(), n));
  if (!carries_page_cookie(text, page_cookie)) {
    co_await send_all(socket, kForbidden);
    close_connection(socket);
    co_return;
  }
  std::string file = requested_file(text);
  std::error_code exists_ec;
  if (file.empty() || !fs::exists(fs::path(file), exists_ec)) {
    co_await send_all(socket, kNotFound);
    close_connection(socket);
    co_return;
  }
  std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(stream_content_type(file)) +
                     "\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n";
  auto [head_ec, head_written] = co_await asio::async_write(socket, asio::buffer(head), use_tuple);
  fs::path ffmpeg = tool_file("ffmpeg");
  if (head_ec || !fs::exists(ffmpeg, exists_ec)) {
    close_connection(socket);
    co_return;
  }
  // An absolute path keeps ffmpeg from reading a name like "http:x" or "concat:a|b" as a protocol.
  std::string input = fs::absolute(fs::path(file), exists_ec).string();
  auto child = start_streamed(socket.get_executor(), ToolRequest{ffmpeg.string(), stream_ffmpeg_args(input), {}});
  if (!child) {
    close_connection(socket);
    co_return;
  }
  co_await (relay((*child)->output(), socket) || client_gone(socket));
  (*child)->terminate();
  close_connection(socket);
}

}  // namespace

unsigned short stream_port() { return published_port.load(); }

std::string requested_file(std::string_view request_bytes) {
  auto lines = split_lines(request_bytes);
  if (lines.empty()) return {};
  auto parts = split_white_space(lines.front());
  if (parts.size() < 2) return {};
  auto target = url::parse("http://127.0.0.1" + std::string(parts[1]));
  if (!target) return {};
  std::string file;
  for (auto& [name, value] : target->query_pairs())
    if (name == "file") file = value;
  return file;
}

std::string_view stream_content_type(std::string_view file) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".mp3", "audio/mpeg"}, {".wav", "audio/wav"}, {".m4a", "audio/mp4"}, {".ogg", "audio/ogg"}, {".webm", "video/webm"},
  };
  for (const auto& [ending, type] : kTypes)
    if (file.ends_with(ending)) return type;
  return "video/mp4";
}

std::vector<std::string> stream_ffmpeg_args(const std::string& input) {
  return {"-re",     "-i",        input, "-c:v", "libx264", "-preset",  "ultrafast",
          "-tune",   "zerolatency", "-c:a", "aac",  "-g",      "30",      "-f",
          "mp4",     "-movflags", "frag_keyframe+empty_moov", "pipe:1"};
}

bool carries_page_cookie(std::string_view request_bytes, std::string_view page_cookie) {
  if (page_cookie.empty()) return false;
  auto lines = split_lines(request_bytes);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) break;  // end of the headers
    auto colon = line.find(':');
    if (colon == std::string_view::npos || to_lower_ascii(line.substr(0, colon)) != "cookie") continue;
    std::string_view rest = line.substr(colon + 1);
    while (!rest.empty()) {
      auto end = rest.find(';');
      std::string_view item = rest.substr(0, end);
      while (!item.empty() && is_space(item.front())) item.remove_prefix(1);
      while (!item.empty() && is_space(item.back())) item.remove_suffix(1);
      if (item.size() == page_cookie.size() && CRYPTO_memcmp(item.data(), page_cookie.data(), item.size()) == 0)
        return true;
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return false;
}

asio::awaitable<void> run_stream_server(asio::any_io_executor executor, std::string page_cookie) {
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
  for (;;) {
    auto [accept_ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (accept_ec) co_return;
    co_await serve_connection(std::move(socket), page_cookie);
  }
}

}  // namespace plenatrix

// The browser link receiver: handshake, message loop, token check and the event to the page.
#include "services/link_receiver.h"

#include <unicode/utf8.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <iostream>
#include <nlohmann/json.hpp>

#include "core/data_file.h"
#include "core/diagnostics.h"
#include "core/event_hub.h"
#include "core/folders.h"
#include "core/http_head.h"
#include "core/implementation_settings.h"
#include "core/listener.h"
#include "core/same_secret.h"
#include "core/text.h"

namespace plenatrix {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The largest message read: far more than the links of any browser window; larger ones close the connection.
constexpr std::size_t kMessageLimit = 1024 * 1024;
constexpr unsigned short kDefaultPort = 9001;
// Open connections at most (the extension needs one at a time), and the time a new connection has
// to complete its WebSocket handshake.
constexpr std::size_t kConnectionCap = 64;
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// The largest upgrade request head, Beast's usual limit.
constexpr std::uint32_t kHeadLimit = 8 * 1024;

bool is_utf8(std::string_view bytes) {
  int32_t i = 0;
  const auto length = static_cast<int32_t>(bytes.size());
  while (i < length) {
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(bytes.data()), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// A browser's page may not talk to the receiver: only a request without Origin (a program) or one from a
// browser extension passes.
bool allowed_origin(const http::request<http::empty_body>& request) {
  auto count = request.count(http::field::origin);
  if (count == 0) return true;
  if (count != 1) return false;
  auto value = request[http::field::origin];
  std::string_view origin(value.data(), value.size());
  return origin.starts_with("chrome-extension://") || origin.starts_with("moz-extension://");
}

bool same_token(std::string_view stored, std::string_view given) {
  return !stored.empty() && same_secret(stored, given);
}

asio::awaitable<void> serve_connection(HostContext& context, tcp::socket socket, std::shared_ptr<Connection> connection,
                                       std::string stored_token) {
  websocket::stream<beast::tcp_stream> ws(std::move(socket));
  // Until it has sent a message with the right token, the connection may be closed to make room for a new
  // client; afterwards it is the extension's and stays.
  auto closable = connection->closes_with([&ws] {
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  });
  // The upgrade request is read here, within the handshake time, so that its Origin is checked first.
  beast::flat_buffer head_buffer;
  http::request_parser<http::empty_body> parser;
  auto head_ec =
      co_await read_request_head(beast::get_lowest_layer(ws), head_buffer, parser, {kHeadLimit, kHandshakeTimeout});
  if (head_ec) co_return;
  if (!allowed_origin(parser.get())) {
    co_await http::async_write(beast::get_lowest_layer(ws), closing_text_response(http::status::forbidden, "Forbidden"),
                               use_tuple);
    co_return;
  }
  beast::get_lowest_layer(ws).expires_never();
  auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeouts.handshake_timeout = kHandshakeTimeout;
  ws.set_option(timeouts);
  ws.read_message_max(kMessageLimit);
  auto upgrade = parser.release();
  auto [accept_ec] = co_await ws.async_accept(upgrade, use_tuple);
  if (accept_ec) co_return;
  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (read_ec) co_return;
    bool text = ws.got_text();
    std::string message = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (!text) continue;
    auto payload = parse_incoming_payload(message);
    if (!payload) continue;
    if (!same_token(stored_token, payload->token)) {
      diagnostic("WebSocket request failed authentication!");
      continue;
    }
    connection->set_busy(true);
    if (!payload->urls.empty()) context.events.emit("ext-urls-received", payload->urls);
  }
}

}  // namespace

std::optional<IncomingPayload> parse_incoming_payload(std::string_view text) {
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto token = json.find("token");
  auto urls = json.find("urls");
  if (token == json.end() || !token->is_string() || urls == json.end() || !urls->is_array()) return std::nullopt;
  IncomingPayload payload{token->get<std::string>(), {}};
  for (const auto& entry : *urls) {
    if (!entry.is_string()) return std::nullopt;
    payload.urls.push_back(entry.get<std::string>());
  }
  return payload;
}

std::string read_stored_token() {
  auto stored = read_data_file(data_folder() / "ws.token");
  if (stored.state != DataFileRead::State::read || !is_utf8(stored.bytes)) return {};
  return trim(stored.bytes);
}

unsigned short link_receiver_port() {
  std::string value = trim(setting("link_receiver_port"));
  unsigned port = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec != std::errc() || end != value.data() + value.size() || port == 0 || port > 65535) return kDefaultPort;
  return static_cast<unsigned short>(port);
}

asio::awaitable<void> run_link_receiver(HostContext& context, std::string stored_token) {
  unsigned short port = link_receiver_port();
  tcp::acceptor acceptor(asio::make_strand(context.executor));
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    diagnostic("Failed to bind WebSocket server to port " + std::to_string(port) + ": " + ec.message());
    co_return;
  }
  std::cout << ("WebSocket server running on ws://127.0.0.1:" + std::to_string(port) + "\n") << std::flush;
  ConnectionHandler serve = [&context, stored_token](tcp::socket socket, std::shared_ptr<Connection> connection) {
    return serve_connection(context, std::move(socket), std::move(connection), stored_token);
  };
  ListenerLimits limits{"link receiver", kConnectionCap};
  co_await accept_connections(acceptor, context.executor, limits, serve);
}

}  // namespace plenatrix

// The page's loopback listener (Boost.Beast): token and Host/Origin checks, then the routes.
#include "app/loopback_server.h"

#include <openssl/rand.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/url/parse.hpp>
#include <deque>
#include <fstream>
#include <memory>
#include <vector>

#include "app/dispatcher.h"
#include "app/page_policy.h"
#include "app/window_operations.h"
#include "core/byte_range.h"
#include "core/cookies.h"
#include "core/desktop_shell.h"
#include "core/diagnostics.h"
#include "core/event_hub.h"
#include "core/hex.h"
#include "core/http_head.h"
#include "core/listener.h"
#include "core/media_formats.h"
#include "core/same_secret.h"
#include "core/text.h"
#include "core/texts.h"
#include "core/url/url.h"
#include "embedded/page_files.h"  // generated from page/

namespace plenatrix {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
// The largest request head: Beast's usual 8 KiB, which the page never comes near.
constexpr std::uint32_t kHeadLimit = 8 * 1024;
constexpr std::size_t kBodyLimit = 4 * 1024 * 1024;
constexpr std::size_t kMediaChunk = 4 * 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(120);
// Event frames an event socket may hold back before it counts as stalled and is closed: far more than a
// page that reads at all ever lets pile up. Each frame also counts a fixed share for its bookkeeping.
constexpr std::size_t kOutboxLimit = 8 * 1024 * 1024;
constexpr std::size_t kFrameOverhead = 64;
// After refusing a request whose rest is not read, what the client still sends is read and dropped for a
// short while, so that closing does not reset the connection before the client has read the answer.
constexpr std::size_t kDrainLimit = 8 * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(5);
// A new connection must deliver its first request within this; later keep-alive waits get kIdleTimeout.
constexpr auto kFirstRequestTimeout = std::chrono::seconds(15);
// Open connections at most; the page itself needs a handful (its requests and the event socket).
constexpr std::size_t kConnectionCap = 64;

void fail_line(beast::error_code ec, const char* what) {
  if (ec == asio::error::operation_aborted || ec == http::error::end_of_stream || ec == beast::error::timeout ||
      ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::connection_reset)
    return;
  diagnostic(std::string("loopback ") + what + ": " + ec.message());
}

std::string_view content_type_of(std::string_view path) {
  auto dot = path.rfind('.');
  std::string ext = to_lower_ascii(dot == std::string_view::npos ? "" : path.substr(dot + 1));
  // The page's own file types; pictures, sound and video come from the media format table.
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"woff2", "font/woff2"},
  };
  for (const auto& [e, type] : types)
    if (ext == e) return type;
  std::string_view media_type = media_content_type(ext);
  return media_type.empty() ? "application/octet-stream" : media_type;
}

struct Session {
  HostContext& context;
  std::string token;
  unsigned short port;

  std::string cookie_name() const { return "plenatrix_token_" + std::to_string(port); }

  bool allowed_host(std::string_view host) const {
    std::string suffix = ":" + std::to_string(port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
  }

  // The Origin header names one of the page's own two origins; both sides are compared in serialised form.
  bool allowed_origin(std::string_view origin) const {
    const std::string given = url::origin_of(origin);
    const std::string suffix = ":" + std::to_string(port);
    return given == url::origin_of("http://127.0.0.1" + suffix) || given == url::origin_of("http://localhost" + suffix);
  }

  // The token in the X-Plenatrix-Token header, the only proof a command or window operation accepts: a
  // browser adds the cookie to another page's requests as well, but only the page can set this header.
  bool token_header(const http::request<http::string_body>& request) const {
    if (request.count("X-Plenatrix-Token") != 1) return false;
    return same_secret(request["X-Plenatrix-Token"], token);
  }

  // The request does not come from another site's page: an Origin, when there is one, is the page's own,
  // and the browser's Sec-Fetch-Site, when there is one, does not say another site (another port of
  // 127.0.0.1 counts as the same site, so "same-site" is foreign too).
  bool own_page(const http::request<http::string_body>& request) const {
    auto origins = request.count(http::field::origin);
    if (origins > 1 || (origins == 1 && !allowed_origin(request[http::field::origin]))) return false;
    auto [begin, end] = request.equal_range("Sec-Fetch-Site");
    for (auto field = begin; field != end; ++field) {
      std::string site = to_lower_ascii(trim(std::string_view(field->value().data(), field->value().size())));
      if (site == "cross-site" || site == "same-site") return false;
    }
    return true;
  }

  // The body of an invocation is declared JSON: the media type application/json, parameters allowed. A
  // request without a body may leave the type out.
  static bool json_body(const http::request<http::string_body>& request) {
    auto types = request.count(http::field::content_type);
    if (types == 0) return request.body().empty();
    if (types != 1) return false;
    std::string_view type = request[http::field::content_type];
    type = type.substr(0, type.find(';'));
    return to_lower_ascii(trim(type)) == "application/json";
  }

  // The token from the query, the cookie or the header; empty when none matches.
  bool authenticated(const http::request<http::string_body>& request, const boost::urls::url_view& target,
                     bool& from_query) const {
    from_query = false;
    for (auto param : target.params()) {
      if (param.key == "token" && same_secret(param.value, token)) {
        from_query = true;
        return true;
      }
    }
    if (auto header = request.find("X-Plenatrix-Token"); header != request.end() && same_secret(header->value(), token))
      return true;
    if (auto cookies = request.find(http::field::cookie); cookies != request.end()) {
      const std::string name = cookie_name();
      for (const auto& cookie : parse_cookie_header(cookies->value()))
        if (cookie.name == name && same_secret(cookie.value, token)) return true;
    }
    return false;
  }

  template <class Body>
  void common_headers(http::response<Body>& response, bool keep_alive) const {
    response.set(http::field::server, "Plenatrix");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(keep_alive);
  }

  http::response<http::string_body> text_response(http::status status, std::string body, std::string_view type,
                                                  bool keep_alive) const {
    http::response<http::string_body> response{status, 11};
    common_headers(response, keep_alive);
    set_text_body(response, std::move(body), type);
    return response;
  }

  http::response<http::string_body> page_file(std::string_view path, bool set_cookie, bool keep_alive) const {
    if (path.empty()) path = "index.html";
    for (const auto& file : page_files()) {
      if (file.path != path) continue;
      auto response = text_response(http::status::ok, std::string(file.bytes), content_type_of(path), keep_alive);
      response.set("Content-Security-Policy", page_content_security_policy(port));
      response.set("Referrer-Policy", "no-referrer");
      if (set_cookie)
        response.set(http::field::set_cookie, cookie_name() + "=" + token + "; HttpOnly; SameSite=Strict; Path=/");
      if (path == "index.html") response.body() = with_token_meta(response.body());
      response.prepare_payload();
      return response;
    }
    return text_response(http::status::not_found, "Not found", "text/plain", keep_alive);
  }

  // The page document with the token its scripts send as X-Plenatrix-Token, in a meta element right after
  // <head>. Another site's page cannot read this answer, and a reload brings the token again.
  std::string with_token_meta(std::string html) const {
    auto head = html.find("<head>");
    if (head == std::string::npos) return html;
    html.insert(head + 6, "\n  <meta name=\"plenatrix-token\" content=\"" + token + "\">");
    return html;
  }

  static std::string envelope(const Reply& reply) {
    json body = json::object();
    if (reply) body["ok"] = reply.value();
    else {
      body["error"] = reply.error();
      body["code"] = error_code_name(reply.code());
      // The text's catalogue entry, for the page to show it in its language.
      if (!reply.failure().key.empty()) {
        body["key"] = reply.failure().key;
        body["args"] = reply.failure().args;
      }
    }
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Parses a JSON object body; an empty body counts as {}.
  static Result<json> body_object(const std::string& body) {
    if (body.empty()) return json::object();
    auto parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) return fail(ErrorCode::InvalidArgument, "Arguments are not valid JSON");
    if (!parsed.is_object()) return fail(ErrorCode::InvalidArgument, "Arguments must be a JSON object");
    return parsed;
  }

  asio::awaitable<void> serve_media(beast::tcp_stream& stream, const http::request<http::string_body>& request,
                                    const boost::urls::url_view& target) const {
    bool keep_alive = request.keep_alive();
    std::string path;
    for (auto param : target.params())
      if (param.key == "path") path = param.value;
    std::error_code ec;
    auto size = std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    if (path.empty() || ec || !std::filesystem::is_regular_file(path, ec)) {
      co_await http::async_write(stream, text_response(http::status::not_found, "Not found", "text/plain", keep_alive),
                                 use_tuple);
      co_return;
    }
    auto range = request.find(http::field::range);
    if (range == request.end() || request.method() == http::verb::head) {
      http::response<http::file_body> response{http::status::ok, 11};
      common_headers(response, keep_alive);
      beast::error_code open_ec;
      response.body().open(path.c_str(), beast::file_mode::scan, open_ec);
      if (open_ec) {
        co_await http::async_write(
            stream, text_response(http::status::not_found, "Not found", "text/plain", keep_alive), use_tuple);
        co_return;
      }
      response.set(http::field::content_type, content_type_of(path));
      response.set(http::field::accept_ranges, "bytes");
      response.prepare_payload();
      co_await http::async_write(stream, response, use_tuple);
      co_return;
    }
    // One range "bytes=a-b", "bytes=a-" or "bytes=-n"; a list of ranges gets 416, a long range is answered in part.
    auto wanted = parse_byte_range(range->value(), size);
    if (!wanted) {
      auto response = text_response(http::status::range_not_satisfiable, "", "text/plain", keep_alive);
      response.set(http::field::content_range, "bytes */" + std::to_string(size));
      co_await http::async_write(stream, response, use_tuple);
      co_return;
    }
    std::uint64_t first = wanted->first;
    std::uint64_t last = std::min<std::uint64_t>(wanted->last, first + kMediaChunk - 1);
    std::string bytes(last - first + 1, '\0');
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    last = first + bytes.size() - 1;
    auto response = text_response(http::status::partial_content, std::move(bytes), content_type_of(path), keep_alive);
    response.set(http::field::accept_ranges, "bytes");
    response.set(http::field::content_range,
                 "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    co_await http::async_write(stream, response, use_tuple);
  }

  // Answers a request whose header or body is over the parser's limits and ends the connection; nothing
  // of the request runs.
  asio::awaitable<void> refuse_oversized(beast::tcp_stream& stream, bool header) const {
    auto response = header ? text_response(http::status::request_header_fields_too_large, "Request header too large",
                                           "text/plain", false)
                           : text_response(http::status::payload_too_large, "Content too large", "text/plain", false);
    if (!header) response.reason("Content Too Large");
    auto [write_ec, n] = co_await http::async_write(stream, response, use_tuple);
    if (write_ec) co_return;
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.expires_after(kDrainTime);
    std::vector<char> scratch(64 * 1024);
    for (std::size_t dropped = 0; dropped < kDrainLimit;) {
      auto [read_ec, got] = co_await stream.async_read_some(asio::buffer(scratch), use_tuple);
      if (read_ec) break;
      dropped += got;
    }
  }

  // Frames waiting for one event socket, touched only on the socket's strand; one writer drains them.
  struct Outbox {
    std::deque<std::shared_ptr<const std::string>> frames;
    std::size_t bytes = 0;  // what the queued frames count against kOutboxLimit
    bool writing = false;
    bool closed = false;
  };

  static std::size_t frame_cost(const std::string& frame) { return frame.size() + kFrameOverhead; }

  asio::awaitable<void> serve_events(beast::tcp_stream stream, http::request<http::string_body> request) const {
    auto socket = std::make_shared<websocket::stream<beast::tcp_stream>>(std::move(stream));
    beast::get_lowest_layer(*socket).expires_never();
    socket->set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));

    auto outbox = std::make_shared<Outbox>();
    auto executor = socket->get_executor();
    auto write_all = [socket, outbox]() -> asio::awaitable<void> {
      while (!outbox->closed && !outbox->frames.empty()) {
        auto frame = outbox->frames.front();
        socket->text(true);
        auto [write_ec, n] = co_await socket->async_write(asio::buffer(*frame), use_tuple);
        if (write_ec || outbox->closed) {
          outbox->closed = true;
          break;
        }
        outbox->frames.pop_front();
        outbox->bytes -= frame_cost(*frame);
      }
      outbox->writing = false;
    };
    auto start_writer = [outbox, write_all, executor] {
      if (outbox->writing || outbox->closed || outbox->frames.empty()) return;
      outbox->writing = true;
      asio::co_spawn(executor, write_all, asio::detached);
    };
    // A socket whose reader stalls is closed rather than left to hold ever more frames; its read below
    // then ends and it is unsubscribed. The other sockets are not held up by it.
    auto queue = [socket, outbox, start_writer](const std::shared_ptr<const std::string>& frame) {
      if (outbox->closed) return;
      if (outbox->bytes + frame_cost(*frame) > kOutboxLimit) {
        outbox->closed = true;
        outbox->frames.clear();
        outbox->bytes = 0;
        diagnostic("loopback event socket: closed, its reader fell more than " + std::to_string(kOutboxLimit) +
                   " bytes behind");
        beast::get_lowest_layer(*socket).close();
        return;
      }
      outbox->frames.push_back(frame);
      outbox->bytes += frame_cost(*frame);
      start_writer();
    };

    // Subscribed before the handshake is answered, so that a client holding the answer misses no event;
    // frames wait until the handshake is done.
    outbox->writing = true;
    int subscription = context.events.subscribe([executor, queue](const std::shared_ptr<const std::string>& frame) {
      asio::post(executor, [queue, frame] { queue(frame); });
    });
    auto [ec] = co_await socket->async_accept(request, use_tuple);
    outbox->writing = false;
    if (ec) {
      outbox->closed = true;
      context.events.unsubscribe(subscription);
      co_return fail_line(ec, "event socket");
    }
    start_writer();

    beast::flat_buffer buffer;
    for (;;) {
      auto [read_ec, n] = co_await socket->async_read(buffer, use_tuple);
      if (read_ec) break;
      buffer.consume(buffer.size());  // the page sends nothing the host acts on
    }
    outbox->closed = true;
    context.events.unsubscribe(subscription);
  }

  asio::awaitable<void> run(tcp::socket socket, std::shared_ptr<Connection> connection) {
    beast::tcp_stream stream(std::move(socket));
    // Closes the connection when the listener needs its place for a new client while it waits idle.
    auto closable = connection->closes_with([&stream] {
      beast::error_code ignored;
      stream.socket().close(ignored);
    });
    beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      connection->set_busy(false);
      // The head and the body share one deadline.
      HeadLimits limits{kHeadLimit, kIdleTimeout};
      if (first) limits.timeout = kFirstRequestTimeout;
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      auto ec = co_await read_request_head(stream, buffer, parser, limits);
      if (!ec) {
        connection->set_busy(true);
        auto [body_ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
        ec = body_ec;
      }
      if (ec == http::error::header_limit || ec == http::error::body_limit) {
        co_await refuse_oversized(stream, ec == http::error::header_limit);
        co_return;
      }
      if (ec) co_return fail_line(ec, "read");
      auto request = parser.release();
      bool keep_alive = request.keep_alive();
      stream.expires_never();

      auto target = boost::urls::parse_origin_form(request.target());
      auto forbidden = [&] { return text_response(http::status::forbidden, "Forbidden", "text/plain", false); };
      bool from_query = false;
      if (!target || request.count(http::field::host) != 1 || !allowed_host(request[http::field::host]) ||
          !authenticated(request, *target, from_query)) {
        co_await http::async_write(stream, forbidden(), use_tuple);
        co_return;
      }
      std::string path = target->path();
      // A NUL would cut a path short where the system reads it: such a request names nothing.
      bool has_nul = path.find('\0') != std::string::npos;
      for (auto param : target->params())
        has_nul = has_nul || param.key.find('\0') != std::string::npos || param.value.find('\0') != std::string::npos;
      if (has_nul) {
        co_await http::async_write(stream, text_response(http::status::bad_request, "Bad Request", "text/plain", false),
                                   use_tuple);
        co_return;
      }
      // What runs commands, reads files or hears events answers the page alone, never another site's page
      // that the browser gives the cookie to; commands and window operations also need the header token.
      bool invocation =
          request.method() == http::verb::post && (path.rfind("/invoke/", 0) == 0 || path.rfind("/window/", 0) == 0);
      bool page_only = invocation || path == "/events" || path == "/media";
      if ((page_only && !own_page(request)) || (invocation && (!token_header(request) || !json_body(request)))) {
        co_await http::async_write(stream, forbidden(), use_tuple);
        co_return;
      }

      if (websocket::is_upgrade(request)) {
        if (path != "/events" || request.count(http::field::origin) != 1 ||
            !allowed_origin(request[http::field::origin])) {
          co_await http::async_write(stream, forbidden(), use_tuple);
          co_return;
        }
        closable.reset();
        co_await serve_events(std::move(stream), std::move(request));
        co_return;
      }

      if (request.method() == http::verb::post && path.rfind("/invoke/", 0) == 0) {
        auto args = body_object(request.body());
        Reply reply;
        if (args) reply = co_await invoke(context, path.substr(8), std::move(args.value()));
        else reply = args.failure();
        auto [write_ec, m] = co_await http::async_write(
            stream, text_response(http::status::ok, envelope(reply), "application/json", keep_alive), use_tuple);
        if (write_ec || !keep_alive) co_return;
        continue;
      }
      if (request.method() == http::verb::post && path.rfind("/window/", 0) == 0) {
        auto args = body_object(request.body());
        Reply reply;
        if (args) reply = run_window_operation(context.shell, path.substr(8), *args);
        else reply = args.failure();
        auto [write_ec, m] = co_await http::async_write(
            stream, text_response(http::status::ok, envelope(reply), "application/json", keep_alive), use_tuple);
        if (write_ec || !keep_alive) co_return;
        continue;
      }
      if (request.method() == http::verb::get || request.method() == http::verb::head) {
        if (path == "/media") {
          co_await serve_media(stream, request, *target);
        } else if (path == "/page-settings.json") {
          auto [write_ec, m] = co_await http::async_write(
              stream, text_response(http::status::ok, page_settings_json(), "application/json", keep_alive), use_tuple);
          if (write_ec) co_return;
        } else if (path == "/media-formats.json" || path == "/texts.json") {
          // The tables compiled into the host that the page reads at start-up.
          std::string table(path == "/media-formats.json" ? media_formats_json() : texts_json());
          auto [write_ec, m] = co_await http::async_write(
              stream, text_response(http::status::ok, std::move(table), "application/json", keep_alive), use_tuple);
          if (write_ec) co_return;
        } else {
          auto response = page_file(std::string_view(path).substr(1), from_query, keep_alive);
          auto [write_ec, m] = co_await http::async_write(stream, response, use_tuple);
          if (write_ec) co_return;
        }
        if (!keep_alive) co_return;
        continue;
      }
      co_await http::async_write(stream, text_response(http::status::method_not_allowed, "", "text/plain", false),
                                 use_tuple);
      co_return;
    }
  }
};

// Each connection's task owns its copy of the session.
asio::awaitable<void> run_session(Session session, tcp::socket socket, std::shared_ptr<Connection> connection) {
  co_await session.run(std::move(socket), std::move(connection));
}

}  // namespace

std::string make_launch_token() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random source for the launch token");
  return to_hex(bytes, sizeof bytes);
}

LoopbackServer::LoopbackServer(HostContext& context, tcp::acceptor acceptor, std::string token)
    : context_(context),
      acceptor_(std::move(acceptor)),
      token_(std::move(token)),
      port_(acceptor_.local_endpoint().port()) {}

Result<std::shared_ptr<LoopbackServer>> LoopbackServer::start(HostContext& context, unsigned short port) {
  tcp::acceptor acceptor(asio::make_strand(context.executor));
  beast::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return fail(ec.message());
  auto server = std::make_shared<LoopbackServer>(context, std::move(acceptor), make_launch_token());
  server->accept_loop();
  return server;
}

std::string LoopbackServer::entry_url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

std::string LoopbackServer::session_cookie() const {
  return Session{context_, token_, port_}.cookie_name() + "=" + token_;
}

void LoopbackServer::accept_loop() {
  ConnectionHandler serve = [session = Session{context_, token_, port_}](tcp::socket socket,
                                                                         std::shared_ptr<Connection> connection) {
    return run_session(session, std::move(socket), std::move(connection));
  };
  asio::co_spawn(acceptor_.get_executor(),
                 accept_connections(acceptor_, context_.executor, ListenerLimits{"loopback", kConnectionCap}, serve),
                 asio::detached);
}

}  // namespace plenatrix

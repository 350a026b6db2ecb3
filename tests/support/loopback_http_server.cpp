// The tests' loopback HTTP server on Boost.Beast: one request per connection, answered from the route table.
#include "tests/support/loopback_http_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <mutex>
#include <thread>

namespace plenatrix::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

// Runs an accept loop on one background thread and gives each connection a coroutine that reads a
// request, records it, picks its route and writes the answer. The route table and the request
// record are shared with the test's thread, so both sides take the mutex for them. The gate and
// its flag have no lock: release_held() posts its change to the server's thread instead. Since the
// acceptor is bound while this struct is being built, the port is known before the thread starts.
struct LoopbackHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::vector<SeenRequest> seen;
  // Held answers wait for the gate; both are used on the server's thread only.
  asio::steady_timer gate{io, asio::steady_timer::time_point::max()};
  bool released = false;

  Route lookup(const http::request<http::string_body>& request) {
    std::string target(request.target());
    SeenRequest record{std::string(request.method_string()), target, {}};
    for (const auto& field : request) {
      std::string name(field.name_string());
      // The cast matters because tolower is undefined for negative values, which a plain char may
      // hold.
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      record.headers[name] = std::string(field.value());
    }
    std::lock_guard lock(mutex);
    // Recorded before the route is looked up, so requests that end in 404 are listed too.
    seen.push_back(std::move(record));
    // "/a/b?x=1" is looked up as "/a/b"; without a '?' find gives npos and the whole target is
    // kept.
    auto path = target.substr(0, target.find('?'));
    if (auto found = routes.find(path); found != routes.end()) return found->second;
    return Route{404, "Not Found", {}, std::nullopt};
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    try {
      boost::beast::flat_buffer buffer;
      http::request<http::string_body> request;
      co_await http::async_read(socket, buffer, request, asio::use_awaitable);
      Route route = lookup(request);
      // Nothing suspends between this check and the wait, and release_held() works on the same
      // thread, so a release cannot slip in between.
      if (route.held && !released) {
        boost::system::error_code opened;
        // Cancelling the gate ends the wait with an error code; redirecting it keeps it from being
        // thrown, which would drop the connection unanswered.
        co_await gate.async_wait(asio::redirect_error(asio::use_awaitable, opened));
      }
      // The header is sent apart from the body so that Content-Length may differ: announcing 1000
      // with a 10-byte body leaves the client 990 bytes short.
      http::response<http::empty_body> head;
      head.version(11);
      head.result(static_cast<unsigned>(route.status));
      for (const auto& [name, value] : route.headers) head.set(name, value);
      // Set after the route's own headers, so this value and the length below win over any given
      // there.
      head.set(http::field::connection, "close");
      head.content_length(route.announced_length.value_or(route.body.size()));
      http::response_serializer<http::empty_body> serializer(head);
      co_await http::async_write_header(socket, serializer, asio::use_awaitable);
      co_await asio::async_write(socket, asio::buffer(route.body), asio::use_awaitable);
      boost::system::error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      socket.close(ignored);
    } catch (const std::exception&) {
      // a client that went away is not the server's concern
    }
  }

  asio::awaitable<void> accept_loop() {
    while (true) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // A coroutine per connection lets new requests in while a held one waits.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) {
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // The accept loop never runs out of work by itself, so run() returns only when stopped; the join
  // must come before Impl is destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

std::string LoopbackHttpServer::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

unsigned short LoopbackHttpServer::port() const { return impl_->acceptor.local_endpoint().port(); }

void LoopbackHttpServer::set(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

std::vector<SeenRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

void LoopbackHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->seen.clear();
}

void LoopbackHttpServer::release_held() {
  asio::post(impl_->io, [impl = impl_.get()] {
    impl->released = true;
    impl->gate.cancel();
  });
}

}  // namespace plenatrix::testing

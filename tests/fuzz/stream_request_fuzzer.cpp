// libFuzzer harness for the media streaming server: each input is sent over a real loopback connection to the
// server running in this process; "@COOKIE@" in an input becomes the page's session cookie.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "services/stream_server.h"
#include "tests/fuzz/socket_exchange.h"

using plenatrix::fuzz::violated;

namespace {

// A fixed name with a value the harness alone knows; inputs carry it only through the placeholder.
const std::string kCookie = "plenatrix_token_1=" + std::to_string(std::random_device{}()) + "c0ffee";

struct StreamServer {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  StreamServer() {
    boost::asio::co_spawn(io, plenatrix::run_stream_server(io.get_executor(), kCookie), boost::asio::detached);
    thread = std::thread([this] { io.run(); });
    while (plenatrix::stream_port() == 0) std::this_thread::yield();
  }
  ~StreamServer() {
    io.stop();
    thread.join();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static StreamServer server;
  std::string request(reinterpret_cast<const char*>(data), size);
  request = plenatrix::fuzz::substitute(request, "@COOKIE@", kCookie);

  const auto reply = plenatrix::fuzz::exchange(plenatrix::stream_port(), request);
  if (reply.connect_error != 0)
    violated("the streaming server no longer accepts connections: " + std::string(std::strerror(reply.connect_error)));
  if (!reply.reply.empty() && !reply.reply.starts_with("HTTP/1.1 "))
    violated("the reply does not start with an HTTP/1.1 status line");
  if (request.find(kCookie) == std::string::npos && !reply.reply.empty() &&
      !reply.reply.starts_with("HTTP/1.1 403 Forbidden\r\n"))
    violated("a request without the page's cookie got: " + reply.reply.substr(0, reply.reply.find('\r')));
  return 0;
}

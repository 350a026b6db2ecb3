// The page's loopback listener: page files, command invocations, window operations, local media, events.
// Every request needs the per-launch token and a loopback Host header.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>

#include "core/host_context.h"
#include "core/result.h"

namespace plenatrix {

class LoopbackServer {
 public:
  // Binds 127.0.0.1:port (0: the system chooses) and starts accepting on the context's runtime.
  static Result<std::shared_ptr<LoopbackServer>> start(HostContext& context, unsigned short port);

  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  // The address a browser or the window opens first: http://127.0.0.1:PORT/?token=TOKEN
  std::string entry_url() const;
  // The session cookie the page receives, as "name=value".
  std::string session_cookie() const;

  LoopbackServer(HostContext& context, boost::asio::ip::tcp::acceptor acceptor, std::string token);

 private:
  void accept_loop();
  HostContext& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string token_;
  unsigned short port_;
};

// A fresh secret of 128 random bits as 32 hex digits.
std::string make_launch_token();

}  // namespace plenatrix

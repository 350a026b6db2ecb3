// libFuzzer harness for the page's listener: each input is sent over a real loopback connection to the listener
// running in this process. "@TOKEN@", "@PORT@" and "@COOKIE@" in an input become the launch token, the port and
// the session cookie, so that inputs can reach the routes behind the token check.
#include <cctype>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/host.h"
#include "app/loopback_server.h"
#include "tests/fuzz/socket_exchange.h"
#include "tests/support/in_process_host.h"

using plenatrix::fuzz::violated;

namespace {

// The runtime keeps the listener, as in the application, so that it ends after the worker threads.
struct Listener {
  plenatrix::testing::InProcessHost host;
  std::shared_ptr<plenatrix::LoopbackServer> server;
  Listener() {
    auto started = host.runtime().start_loopback(0);
    if (!started) violated("the listener did not start: " + started.error());
    server = *started;
  }
};

// Invocations run real commands; only those that merely read are let through, so that the run cannot delete,
// download, restart the process or start tools. The check looks at the percent-decoded text, as the router does.
bool invokes_only_reading_commands(std::string_view text) {
  static const std::set<std::string, std::less<>> allowed{"get_stream_port", "check_file_exists",
                                                          "get_config_download_dir"};
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      decoded += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      decoded += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
  }
  for (auto at = decoded.find("/invoke/"); at != std::string::npos; at = decoded.find("/invoke/", at + 1)) {
    std::size_t start = at + 8, end = start;
    while (end < decoded.size() && std::string_view(" \t\r\n?#/;").find(decoded[end]) == std::string_view::npos) ++end;
    if (!allowed.contains(std::string_view(decoded).substr(start, end - start))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  const auto& server = *listener.server;
  std::string request(reinterpret_cast<const char*>(data), size);
  request = plenatrix::fuzz::substitute(request, "@COOKIE@", server.session_cookie());
  request = plenatrix::fuzz::substitute(request, "@TOKEN@", server.token());
  request = plenatrix::fuzz::substitute(request, "@PORT@", std::to_string(server.port()));
  if (!invokes_only_reading_commands(request)) return -1;

  const auto reply = plenatrix::fuzz::exchange(server.port(), request);
  if (reply.connect_error != 0)
    violated("the listener no longer accepts connections: " + std::string(std::strerror(reply.connect_error)));
  if (!reply.reply.empty() && !reply.reply.starts_with("HTTP/1.1 "))
    violated("the reply does not start with an HTTP/1.1 status line");
  if (request.find(server.token()) == std::string::npos) {
    // Without the secret nothing but the refusal (or silence, for what is not HTTP) ever comes back.
    if (!reply.reply.empty() && !reply.reply.starts_with("HTTP/1.1 403 Forbidden\r\n"))
      violated("a request without the token got: " + reply.reply.substr(0, reply.reply.find('\r')));
    if (reply.reply.find(server.token()) != std::string::npos) violated("the token leaked to a request without it");
  }
  return 0;
}

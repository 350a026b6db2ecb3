// One exchange with a listener on 127.0.0.1 for the server harnesses: send every byte, end the sending side,
// read until the server closes or a short deadline passes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace plenatrix::fuzz {

struct Exchange {
  int connect_error = 0;  // errno of a refused or failed connection: the caller treats that as a fault
  std::string reply;
  bool closed_by_server = false;  // false: the deadline passed with the connection still open
};

inline Exchange exchange(unsigned short port, std::string_view request,
                         std::chrono::milliseconds deadline = std::chrono::milliseconds(2000)) {
  Exchange result;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result.connect_error = errno;
    return result;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // libFuzzer's timer signal interrupts system calls; an interrupted connect goes on and is waited for.
    int error = errno;
    if (error == EINTR) {
      pollfd wait{fd, POLLOUT, 0};
      while (::poll(&wait, 1, -1) < 0 && errno == EINTR) {
      }
      socklen_t length = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    }
    if (error != 0) {
      result.connect_error = error;
      ::close(fd);
      return result;
    }
  }
  // The server may answer and close before reading everything; a failed send just ends the sending.
  std::size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  const auto end = std::chrono::steady_clock::now() + deadline;
  char buffer[16384];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result.closed_by_server = true;  // end of stream or reset: the server is done with this connection
      break;
    }
    result.reply.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

// Replaces every `placeholder` in `text` by `value`.
inline std::string substitute(std::string text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
  return text;
}

[[noreturn]] inline void violated(const std::string& why) {
  std::fprintf(stderr, "fuzz property violated: %s\n", why.c_str());
  std::abort();
}

}  // namespace plenatrix::fuzz

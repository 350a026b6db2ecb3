// Starting `plenatrix --headless` for tests and talking raw HTTP to loopback ports.
#include "tests/support/headless_host.h"
#include "tests/support/spawn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace plenatrix::testing {

// Starts the built executable as a child, reading its standard output through a pipe and sending
// its standard error to a temporary file. The constructor returns only once the UI line has
// matched, so a finished object has its port and token. Bytes read past a line stay in pending_
// for the next next_stdout_line() call. invoke_host() wraps a command in an HTTP request that
// raw_http() carries. Both wait_exit() and the destructor reap the child, and a pid_ of -1 tells
// the destructor that this is already done.
HeadlessHost::HeadlessHost(std::vector<std::string> extra_args) {
  int out[2];
  // Close-on-exec keeps the child from inheriting the read end; the write end reaches it only as
  // its standard output.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  char err_template[] = "/tmp/plenatrix-host-err-XXXXXX";
  int err_fd = ::mkstemp(err_template);
  err_path_ = err_template;
  std::vector<std::string> args{PLENATRIX_BINARY, "--headless"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  SpawnOptions options;
  options.in = StreamTo::inherit();
  options.out = StreamTo::descriptor(out[1]);
  options.err = StreamTo::descriptor(err_fd);
  pid_ = spawn_process(args, options);
  ::close(out[1]);
  ::close(err_fd);
  out_fd_ = out[0];
  if (pid_ < 0) throw std::runtime_error("cannot start plenatrix");
  // Services may print their own start lines first; the UI line names the page's address.
  static const std::regex ui(R"(^Plenatrix UI: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)$)");
  // At most ten lines are tried, each given 20 seconds; an empty result ends the search at once.
  for (int i = 0; i < 10; ++i) {
    std::string line = next_stdout_line(20);
    if (line.empty()) break;
    std::smatch m;
    if (std::regex_match(line, m, ui)) {
      ui_line_ = line;
      port_ = static_cast<unsigned short>(std::stoi(m[1]));
      token_ = m[2];
      return;
    }
  }
  throw std::runtime_error("no UI line from plenatrix --headless: " + stderr_text());
}

HeadlessHost::~HeadlessHost() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // 100 tries 20 ms apart give the process about two seconds to end on SIGTERM; after the last
    // it is killed and waited for, so no zombie stays behind.
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      ::usleep(20000);
      if (i == 99) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
      }
    }
  }
  if (out_fd_ >= 0) ::close(out_fd_);
  ::unlink(err_path_.c_str());
}

std::optional<int> HeadlessHost::wait_exit(double seconds) {
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;  // reaped: nothing is left for the destructor to end
      return status;
    }
    // Checked after waitpid, so even a wait of 0 seconds looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    ::usleep(20000);
  }
}

std::string HeadlessHost::stderr_text() const {
  std::ifstream in(err_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string HeadlessHost::next_stdout_line(double seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    // A read of "a\nb\nc" gives "a" now and "b" on the next call without touching the pipe; "c"
    // stays until its newline comes.
    auto newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    // Worked out anew on each pass, so output trickling in without a newline cannot stretch the
    // wait.
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return {};
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return {};
    char buffer[4096];
    ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
    if (n <= 0) return {};
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

std::string raw_http(unsigned short port, const std::string& request, int patience) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  size_t sent = 0;
  while (sent < request.size()) {
    // send may take only part of the request; MSG_NOSIGNAL turns a closed peer into an error
    // instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string reply;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The patience starts afresh with each chunk, and running out of it still returns what has
    // arrived.
    if (::poll(&p, 1, patience * 1000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return reply;
}

nlohmann::json invoke_host(unsigned short port, const std::string& token, const std::string& command,
                           const nlohmann::json& args, int patience) {
  const std::string body = args.dump();
  std::string reply =
      raw_http(port,
               "POST /invoke/" + command + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nConnection: close\r\nContent-Type: application/json\r\nX-Plenatrix-Token: " + token +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
               patience);
  auto start = reply.find("\r\n\r\n");
  if (start == std::string::npos) return nlohmann::json("no answer");
  // With exceptions off, a body that is not JSON gives a discarded value instead of throwing.
  return nlohmann::json::parse(reply.substr(start + 4), nullptr, false);
}

}  // namespace plenatrix::testing

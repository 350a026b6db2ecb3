// A headless host started for a services test: its output lines as they arrive, its ports, its
// page token, its child processes, and small loopback clients (raw HTTP, the page's event socket).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/spawn.h"

namespace plenatrix::testing {

// Waits are capped so that a broken host fails the test instead of hanging it; no test asserts on time.
inline constexpr auto kPatience = std::chrono::seconds(60);

// A port that was free a moment ago.
inline unsigned short free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

using Env = std::vector<std::pair<std::string, std::string>>;

class ServiceHost {
 public:
  // Starts `plenatrix --headless` in the current environment plus `env`, and waits for its UI line.
  // Unless `env` names one, the link receiver gets a free port: hosts of parallel tests never share 9001.
  explicit ServiceHost(Env env = {}) {
    bool port_given = false;
    for (auto& [k, v] : env) port_given = port_given || k == "PLENATRIX_LINK_RECEIVER_PORT";
    if (!port_given) env.emplace_back("PLENATRIX_LINK_RECEIVER_PORT", std::to_string(free_port()));
    int out[2], errs[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(errs, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    SpawnOptions options;
    options.out = StreamTo::descriptor(out[1]);
    options.err = StreamTo::descriptor(errs[1]);
    options.env = environment_with(env);
    pid_ = spawn_process({PLENATRIX_BINARY, "--headless"}, options);
    ::close(out[1]);
    ::close(errs[1]);
    if (pid_ < 0) {
      ::close(out[0]);
      ::close(errs[0]);
      throw std::runtime_error("cannot start the host");
    }
    readers_.emplace_back([this, fd = out[0]] { pump(fd, out_); });
    readers_.emplace_back([this, fd = errs[0]] { pump(fd, err_); });
    std::smatch match;
    if (!wait_out([&](const std::string& text) {
          static const std::regex ui(R"(Plenatrix UI: http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]+)\n)");
          return std::regex_search(text, match, ui);
        }))
      throw std::runtime_error("the host printed no UI line: " + err());
    ui_port_ = static_cast<unsigned short>(std::stoi(match[1].str()));
    token_ = match[2].str();
  }

  ServiceHost(const ServiceHost&) = delete;
  ServiceHost& operator=(const ServiceHost&) = delete;

  ~ServiceHost() {
    stop();
    for (auto& t : readers_) t.join();
  }

  // Ends the host (SIGTERM) and waits for its exit.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  unsigned short ui_port() const { return ui_port_; }
  const std::string& token() const { return token_; }
  // The Cookie header line the page's requests carry.
  std::string cookie_line() const {
    return "Cookie: plenatrix_token_" + std::to_string(ui_port_) + "=" + token_ + "\r\n";
  }

  std::string out() {
    std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() {
    std::lock_guard lock(mutex_);
    return err_;
  }

  bool wait_out(const std::function<bool(const std::string&)>& done) { return wait(out_, done); }
  bool wait_err(const std::function<bool(const std::string&)>& done) { return wait(err_, done); }
  bool wait_out_contains(const std::string& text) {
    return wait_out([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  // The port from "FFmpeg Streaming Server started on port N".
  unsigned short stream_port() {
    std::smatch match;
    static const std::regex line(R"(FFmpeg Streaming Server started on port (\d+)\n)");
    if (!wait_out([&](const std::string& s) { return std::regex_search(s, match, line); })) return 0;
    return static_cast<unsigned short>(std::stoi(match[1].str()));
  }

  // The host's running children whose command name is `name`.
  std::vector<pid_t> children(const std::string& name) const {
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::string number = entry.path().filename().string();
      if (number.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process that ends while it is read fails the read (ESRCH): it is no running child.
      std::string text;
      try {
        std::ifstream stat(entry.path() / "stat");
        text.assign(std::istreambuf_iterator<char>(stat), {});
      } catch (const std::ios_base::failure&) {
        continue;
      }
      auto open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) continue;
      std::string comm = text.substr(open + 1, close - open - 1);
      char state = 0;
      int ppid = 0;
      if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
      if (ppid == pid_ && comm == name && state != 'Z') found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
  }

  // Waits until `done()` holds; false when it never did within the cap.
  static bool eventually(const std::function<bool()>& done) {
    auto until = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

 private:
  void pump(int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      into.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
    ::close(fd);
  }

  bool wait(const std::string& text, const std::function<bool(const std::string&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return done(text); });
  }

  pid_t pid_ = -1;
  unsigned short ui_port_ = 0;
  std::string token_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_, err_;
  std::vector<std::thread> readers_;
};

// A blocking loopback TCP client with a receive cap.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : socket_(io_) {
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    timeval cap{static_cast<long>(kPatience.count()), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &cap, sizeof cap);
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // Everything until the server closes the connection.
  std::string read_all() {
    std::string all;
    boost::system::error_code ec;
    boost::asio::read(socket_, boost::asio::dynamic_buffer(all), ec);
    return all;
  }
  // Reads until `all` holds at least `size` bytes (or the connection ends).
  std::string& read_at_least(std::size_t size) {
    char buffer[65536];
    while (received_.size() < size) {
      boost::system::error_code ec;
      std::size_t n = socket_.read_some(boost::asio::buffer(buffer), ec);
      received_.append(buffer, n);
      if (ec) break;
    }
    return received_;
  }
  std::size_t available() {
    boost::system::error_code ec;
    return socket_.available(ec);
  }
  void close() {
    boost::system::error_code ec;
    socket_.close(ec);
  }
  boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string received_;
};

// The page's event socket of a host: reads {"event","payload"} frames.
class EventClient {
 public:
  explicit EventClient(ServiceHost& host) : ws_(io_) {
    auto& socket = boost::beast::get_lowest_layer(ws_);
    socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), host.ui_port()});
    timeval cap{static_cast<long>(kPatience.count()), 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &cap, sizeof cap);
    std::string origin = "http://127.0.0.1:" + std::to_string(host.ui_port());
    ws_.set_option(boost::beast::websocket::stream_base::decorator(
        [origin](boost::beast::websocket::request_type& request) { request.set("Origin", origin); }));
    ws_.handshake("127.0.0.1:" + std::to_string(host.ui_port()), "/events?token=" + host.token());
  }
  // The next event frame; a JSON null when none arrived.
  nlohmann::json next() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    if (ec) return nullptr;
    return nlohmann::json::parse(boost::beast::buffers_to_string(buffer.data()));
  }
  std::size_t pending() {
    boost::system::error_code ec;
    return boost::beast::get_lowest_layer(ws_).available(ec);
  }

 private:
  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

}  // namespace plenatrix::testing

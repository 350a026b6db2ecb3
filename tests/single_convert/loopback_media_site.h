// A tiny media "site" for download tests: serves the files of one folder over HTTP on 127.0.0.2,
// with byte ranges so that ffmpeg can seek and a download can continue (416 for a range past the end), one
// request per connection; optionally throttled, so that a download takes long enough to watch; counts the
// body bytes it sent.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace plenatrix::testing {

class LoopbackMediaSite {
 public:
  explicit LoopbackMediaSite(std::filesystem::path root) : root_(std::move(root)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    ::inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 64) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.2");
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~LoopbackMediaSite() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    acceptor_.join();
    for (auto& worker : workers_) worker.join();
  }

  // Sends every response body at about this many bytes per second (0: as fast as possible).
  void throttle(std::size_t bytes_per_second) { rate_ = bytes_per_second; }

  std::string url(const std::string& name) const { return "http://127.0.0.2:" + std::to_string(port_) + "/" + name; }

  // The body bytes handed to the network so far, and how many answers were a part of a file (206).
  std::uint64_t bytes_sent() const { return sent_; }
  std::uint64_t partial_answers() const { return partial_answers_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (stopping_) return;
        continue;
      }
      // A small send buffer: what the site counts as sent is close to what the reader has taken.
      int buffer = 64 * 1024;
      ::setsockopt(client, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
      workers_.emplace_back([this, client] { serve(client); });
    }
  }

  static std::string content_type(const std::filesystem::path& path) {
    auto ext = path.extension().string();
    if (ext == ".mp4") return "video/mp4";
    if (ext == ".mp3") return "audio/mpeg";
    if (ext == ".webm") return "video/webm";
    if (ext == ".m4a") return "audio/mp4";
    if (ext == ".wav") return "audio/x-wav";
    if (ext == ".rss") return "application/rss+xml";
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".mkv") return "video/x-matroska";
    if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
    if (ext == ".ts") return "video/mp2t";
    return "application/octet-stream";
  }

  void serve(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
    }
    std::istringstream lines(request);
    std::string method, target;
    lines >> method >> target;
    std::string name =
        target.substr(1, target.find('?') == std::string::npos ? std::string::npos : target.find('?') - 1);
    std::filesystem::path file = root_ / name;
    std::string reply;
    std::error_code ec;
    if (name.empty() || name.find("..") != std::string::npos || !std::filesystem::is_regular_file(file, ec)) {
      reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      write_all(client, reply);
      ::close(client);
      return;
    }
    std::ifstream in(file, std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t first = 0, last = body.size() - 1;
    bool partial = false;
    auto range_at = request.find("Range: bytes=");
    if (range_at == std::string::npos) range_at = request.find("range: bytes=");
    if (range_at != std::string::npos) {
      unsigned long long a = 0, b = 0;
      int got = std::sscanf(request.c_str() + range_at + 13, "%llu-%llu", &a, &b);
      if (got >= 1 && a >= body.size()) {
        reply = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(body.size()) +
                "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        write_all(client, reply);
        ::close(client);
        return;
      }
      if (got >= 1 && a < body.size()) {
        first = a;
        if (got == 2 && b < body.size()) last = b;
        partial = true;
      }
    }
    std::string slice = body.substr(first, last - first + 1);
    reply = std::string(partial ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n") +
            "Content-Type: " + content_type(file) +
            "\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(slice.size()) + "\r\n";
    if (partial)
      reply += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
               std::to_string(body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    if (partial) ++partial_answers_;
    write_all(client, reply);
    if (method != "HEAD") send_body(client, slice);
    ::close(client);
  }

  // The body in fiftieths of the rate, a fiftieth of a second apart when throttled (a reader that leaves early
  // is sent little it did not read).
  void send_body(int fd, const std::string& body) {
    std::size_t rate = rate_;
    if (rate == 0) {
      if (write_all(fd, body)) sent_ += body.size();
      return;
    }
    const std::size_t piece = std::max<std::size_t>(rate / 50, 1);
    for (std::size_t at = 0; at < body.size() && !stopping_; at += piece) {
      std::string part = body.substr(at, piece);
      if (!write_all(fd, part)) return;
      sent_ += part.size();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  std::filesystem::path root_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> rate_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> partial_answers_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

}  // namespace plenatrix::testing

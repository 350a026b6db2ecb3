// The three loopback listeners of a headless host against clients that stall or pile up: connections
// without a complete head are closed, at the cap idle connections make way for real clients while busy
// ones stay, and running out of file handles neither ends a listener nor floods standard error.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "core/file_io.h"
#include "core/tool_runner.h"
#include "tests/services/service_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::RawClient;
using testing::ServiceHost;
using testing::TestHome;

// Open connections a listener serves at once, as its documentation states.
constexpr std::size_t kPageCap = 64;
constexpr std::size_t kStreamCap = 16;
constexpr std::size_t kLinkCap = 64;

// Plain connected sockets that never send a byte.
class IdleSockets {
 public:
  IdleSockets(unsigned short port, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect an idle socket");
      fds_.push_back(fd);
    }
  }
  ~IdleSockets() { close_all(); }
  void close_all() {
    for (int fd : fds_) ::close(fd);
    fds_.clear();
  }

 private:
  std::vector<int> fds_;
};

// How long a real client waits for its answer during a flood of idle connections: less than the first-request
// (10 s, 15 s) time-outs the flooding connections would otherwise have to run out before a place came free.
// A limit on waiting, not a speed to meet.
constexpr auto kAnswerLimit = std::chrono::seconds(8);

// A loopback connection read with poll, so that no read waits past its limit.
class LimitedClient {
 public:
  explicit LimitedClient(unsigned short port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      throw std::runtime_error("cannot connect");
  }
  LimitedClient(const LimitedClient&) = delete;
  LimitedClient& operator=(const LimitedClient&) = delete;
  ~LimitedClient() { ::close(fd_); }

  void send(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  // Reads until `done(received)` holds, the server ends the connection, or `limit` has passed.
  const std::string& read_until(const std::function<bool(const std::string&)>& done,
                                std::chrono::steady_clock::duration limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    while (!ended_ && !done(received_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) ended_ = true;
      else received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }
  const std::string& head(std::chrono::steady_clock::duration limit) {
    return read_until([](const std::string& got) { return got.find("\r\n\r\n") != std::string::npos; }, limit);
  }
  const std::string& to_the_end(std::chrono::steady_clock::duration limit) {
    return read_until([](const std::string&) { return false; }, limit);
  }
  bool ended() const { return ended_; }

 private:
  int fd_;
  std::string received_;
  bool ended_ = false;
};

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The opening handshake of a WebSocket client without Origin, as the extension's connection makes it.
std::string upgrade_request(unsigned short port) {
  return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

// One masked text frame, as a client sends it.
std::string text_frame(const std::string& payload) {
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  std::string frame = "\x81";
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>(payload.size() >> 8);
    frame += static_cast<char>(payload.size() & 0xff);
  }
  frame.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

nlohmann::json links_event(const nlohmann::json& urls) { return {{"event", "ext-urls-received"}, {"payload", urls}}; }

std::size_t open_files(pid_t pid) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) ++n;
  return n;
}

// Reads until the connection ends; true when the server ended it (rather than the client's receive cap).
bool closed_by_server(RawClient& client, std::string& received) {
  char buffer[4096];
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = client.socket().read_some(boost::asio::buffer(buffer), ec);
    received.append(buffer, n);
    if (ec) return ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
  }
}

// The page listener's answer to an authenticated invocation of get_stream_port.
std::string stream_port_reply(ServiceHost& host) {
  RawClient client(host.ui_port());
  client.send("POST /invoke/get_stream_port HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.ui_port()) +
              "\r\nX-Plenatrix-Token: " + host.token() +
              "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  std::string reply = client.read_all();
  auto end = reply.find("\r\n\r\n");
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A real ffmpeg in the tool folder and a short medium for it.
fs::path stream_fixture(const TestHome& home) {
  fs::create_symlink("/usr/bin/ffmpeg", home.tool_folder() / "ffmpeg");
  return testing::make_tone(home.root() / "tone.wav", 1.0);
}

// A whole streamed response for `medium`: the success head, a body, the last chunk.
void expect_streamed(ServiceHost& host, unsigned short port, const fs::path& medium) {
  RawClient client(port);
  client.send("GET /?file=" + medium.string() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + host.cookie_line() + "\r\n");
  std::string response = client.read_all();
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: audio/wav\r\nTransfer-Encoding: chunked\r\n"
      "Connection: keep-alive\r\n\r\n";
  EXPECT_EQ(response.substr(0, head.size()), head);
  EXPECT_GT(response.size(), head.size() + 1000) << response << "\nhost stderr: " << host.err().substr(0, 3000);
  EXPECT_TRUE(response.ends_with("\r\n0\r\n\r\n"));
}

TEST(ListenerLimits, ConnectionsWithoutACompleteHeadAreClosed) {
  TestHome home;
  unsigned short link = testing::free_port();
  ServiceHost host(testing::Env{{"PLENATRIX_LINK_RECEIVER_PORT", std::to_string(link)}});
  ASSERT_TRUE(host.wait_out_contains("WebSocket server running"));
  unsigned short stream = host.stream_port();
  ASSERT_NE(stream, 0);
  struct Case {
    std::string name;
    unsigned short port;
    std::string sent;
  };
  const Case cases[] = {
      {"page listener, nothing", host.ui_port(), ""},
      {"page listener, half a head", host.ui_port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {"streaming server, nothing", stream, ""},
      {"streaming server, half a head", stream, "GET /?file=/a HTTP/1.1\r\n" + host.cookie_line()},
      {"link receiver, nothing", link, ""},
      {"link receiver, half a handshake", link, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"},
  };
  std::vector<std::unique_ptr<RawClient>> clients;
  for (const auto& c : cases) {
    clients.push_back(std::make_unique<RawClient>(c.port));
    if (!c.sent.empty()) clients.back()->send(c.sent);
  }
  for (std::size_t i = 0; i < clients.size(); ++i) {
    std::string received;
    EXPECT_TRUE(closed_by_server(*clients[i], received)) << cases[i].name;
    EXPECT_EQ(received, "") << cases[i].name;
  }
  EXPECT_EQ(stream_port_reply(host), nlohmann::json({{"ok", stream}}).dump());
}

// With the page listener and the streaming server filled by idle connections far past their caps, a real
// request is still answered before the idle ones could have timed out; the page's event socket and a running
// stream, both busy, are not what is closed to make room.
TEST(ListenerLimits, AtTheCapIdleConnectionsMakeWayWhileBusyOnesStay) {
  TestHome home;
  const std::string link_token = "link-token";
  std::filesystem::create_directories(home.data_folder());
  ASSERT_TRUE(write_file_whole(home.data_folder() / "ws.token", link_token));
  auto short_medium = stream_fixture(home);
  auto long_medium = testing::make_tone(home.root() / "long-tone.wav", 6.0);
  const unsigned short link = testing::free_port();
  ServiceHost host(testing::Env{{"PLENATRIX_LINK_RECEIVER_PORT", std::to_string(link)}});
  ASSERT_TRUE(host.wait_out_contains("WebSocket server running"));
  unsigned short stream = host.stream_port();
  ASSERT_NE(stream, 0);

  // Busy before the flood, so the oldest: the page's event socket and a stream that runs for seconds.
  testing::EventClient events(host);
  LimitedClient running(stream);
  running.send("GET /?file=" + long_medium.string() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + host.cookie_line() + "\r\n");
  ASSERT_EQ(status_line(running.head(testing::kPatience)), "HTTP/1.1 200 OK");

  IdleSockets page_idle(host.ui_port(), 5 * kPageCap);
  IdleSockets stream_idle(stream, 4 * kStreamCap);

  LimitedClient page(host.ui_port());
  page.send("POST /invoke/get_stream_port HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.ui_port()) +
            "\r\nX-Plenatrix-Token: " + host.token() +
            "\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  const std::string& reply = page.to_the_end(kAnswerLimit);
  EXPECT_TRUE(page.ended()) << "no whole answer within the limit: " << reply;
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), nlohmann::json({{"ok", stream}}).dump());

  LimitedClient streamed(stream);
  streamed.send("GET /?file=" + short_medium.string() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + host.cookie_line() +
                "\r\n");
  EXPECT_EQ(status_line(streamed.head(kAnswerLimit)), "HTTP/1.1 200 OK");
  EXPECT_TRUE(streamed.to_the_end(testing::kPatience).ends_with("\r\n0\r\n\r\n"));

  // The busy ones are still there: the event socket hears the next event, the stream runs to its end.
  LimitedClient sender(link);
  sender.send(upgrade_request(link));
  ASSERT_EQ(status_line(sender.head(testing::kPatience)), "HTTP/1.1 101 Switching Protocols");
  sender.send(text_frame(nlohmann::json{{"token", link_token}, {"urls", {"https://videos.example/1"}}}.dump()));
  EXPECT_EQ(events.next(), links_event({"https://videos.example/1"}));
  const std::string& whole = running.to_the_end(testing::kPatience);
  EXPECT_TRUE(running.ended());
  EXPECT_TRUE(whole.ends_with("\r\n0\r\n\r\n")) << whole.size() << " bytes, ending in a cut";
  EXPECT_EQ(host.err(), "");
}

// The link receiver filled with idle WebSockets that have sent nothing valid: the extension still connects and
// its links reach the page, and an extension connection that has delivered links is not the one closed.
TEST(ListenerLimits, AtTheCapIdleWebSocketsMakeWayForTheExtension) {
  TestHome home;
  const std::string link_token = "link-token";
  std::filesystem::create_directories(home.data_folder());
  ASSERT_TRUE(write_file_whole(home.data_folder() / "ws.token", link_token));
  const unsigned short link = testing::free_port();
  ServiceHost host(testing::Env{{"PLENATRIX_LINK_RECEIVER_PORT", std::to_string(link)}});
  ASSERT_TRUE(host.wait_out_contains("WebSocket server running"));
  testing::EventClient events(host);
  auto message = [&](const std::string& url) {
    return text_frame(nlohmann::json{{"token", link_token}, {"urls", {url}}}.dump());
  };

  LimitedClient extension(link);
  extension.send(upgrade_request(link));
  ASSERT_EQ(status_line(extension.head(testing::kPatience)), "HTTP/1.1 101 Switching Protocols");
  extension.send(message("https://videos.example/first"));
  ASSERT_EQ(events.next(), links_event({"https://videos.example/first"}));

  // Twice the cap of idle WebSockets, each one's handshake answered, one with a wrong token.
  std::vector<std::unique_ptr<LimitedClient>> idle;
  for (std::size_t i = 0; i < 2 * kLinkCap; ++i) {
    idle.push_back(std::make_unique<LimitedClient>(link));
    idle.back()->send(upgrade_request(link));
    ASSERT_EQ(status_line(idle.back()->head(kAnswerLimit)), "HTTP/1.1 101 Switching Protocols") << "socket " << i;
    if (i == 0) idle.back()->send(text_frame(R"({"token":"wrong","urls":["https://videos.example/x"]})"));
  }
  IdleSockets silent(link, 50);

  LimitedClient later(link);
  later.send(upgrade_request(link));
  ASSERT_EQ(status_line(later.head(kAnswerLimit)), "HTTP/1.1 101 Switching Protocols");
  later.send(message("https://videos.example/later"));
  EXPECT_EQ(events.next(), links_event({"https://videos.example/later"}));
  extension.send(message("https://videos.example/again"));
  EXPECT_EQ(events.next(), links_event({"https://videos.example/again"}));
  // The oldest idle ones were closed to admit the rest.
  idle.front()->to_the_end(testing::kPatience);
  EXPECT_TRUE(idle.front()->ended());
}

TEST(ListenerLimits, RunningOutOfFileHandlesIsWaitedOutQuietly) {
  TestHome home;
  auto medium = stream_fixture(home);
  ServiceHost host;
  unsigned short stream = host.stream_port();
  ASSERT_NE(stream, 0);
  // Leave the host a few file handles more than it holds now: fewer than any listener's cap, yet enough for
  // one stream afterwards (its connection, ffmpeg's pipes and the exit watch take about eight).
  rlimit limit{};
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, nullptr, &limit), 0);
  const std::size_t held_at_start = open_files(host.pid());
  limit.rlim_cur = held_at_start + 14;
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_NOFILE, &limit, nullptr), 0);

  IdleSockets page_idle(host.ui_port(), 300);
  IdleSockets stream_idle(stream, 100);
  const std::string page_line = "loopback: accepting a connection failed (Too many open files); retrying\n";
  const std::string stream_line = "streaming server: accepting a connection failed (Too many open files); retrying\n";
  ASSERT_TRUE(host.wait_err([&](const std::string& err) {
    return err.find(page_line) != std::string::npos && err.find(stream_line) != std::string::npos;
  })) << host.err().substr(0, 2000);
  // Both keep retrying meanwhile; each says so once.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::string err = host.err();
  EXPECT_EQ(count_of(err, page_line), 1u) << err.substr(0, 3000);
  EXPECT_EQ(count_of(err, stream_line), 1u);
  EXPECT_EQ(err.size(), page_line.size() + stream_line.size()) << err.substr(0, 2000);

  // Once the idle clients are gone both listeners serve again, still under the lowered limit.
  page_idle.close_all();
  stream_idle.close_all();
  // The listeners still accept the closed clients left in their queues, one file handle each, until they
  // read their end; a stream's ffmpeg needs a few handles of its own, so wait for the queues to drain.
  EXPECT_TRUE(ServiceHost::eventually([&] { return open_files(host.pid()) <= held_at_start + 2; }))
      << open_files(host.pid()) << " handles open, " << held_at_start << " at the start";
  EXPECT_EQ(stream_port_reply(host), nlohmann::json({{"ok", stream}}).dump());
  expect_streamed(host, stream, medium);
}

}  // namespace
}  // namespace plenatrix

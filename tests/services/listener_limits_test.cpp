// The three loopback listeners of a headless host against clients that stall or pile up: connections
// without a complete head are closed, at the cap further clients wait in the system's queue, and
// running out of file handles neither ends a listener nor floods standard error.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "core/tool_runner.h"
#include "tests/services/service_host.h"
#include "tests/support/tcp_table.h"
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

// Connections waiting to be accepted on the loopback listening socket of `port`.
std::size_t accept_queue(unsigned short port) {
  char local[16];
  std::snprintf(local, sizeof local, "0100007F:%04X", port);
  for (const auto& row : testing::tcp_table())
    if (row.state == "0A" && row.local == local) return row.receive_queue;
  return 0;
}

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
              "\r\nX-Plenatrix-Token: " + host.token() + "\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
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

TEST(ListenerLimits, AtTheCapFurtherClientsWaitInTheQueueUntilConnectionsEnd) {
  TestHome home;
  auto medium = stream_fixture(home);
  ServiceHost host;
  unsigned short stream = host.stream_port();
  ASSERT_NE(stream, 0);
  const std::size_t page_clients = 300, stream_clients = 60;
  IdleSockets page_idle(host.ui_port(), page_clients);
  IdleSockets stream_idle(stream, stream_clients);
  // Each listener has accepted up to its cap; the rest are still queued, none accepted and dropped.
  EXPECT_TRUE(ServiceHost::eventually([&] {
    return accept_queue(host.ui_port()) == page_clients - kPageCap &&
           accept_queue(stream) == stream_clients - kStreamCap;
  })) << accept_queue(host.ui_port())
      << " " << accept_queue(stream);

  page_idle.close_all();
  stream_idle.close_all();
  EXPECT_EQ(stream_port_reply(host), nlohmann::json({{"ok", stream}}).dump());
  expect_streamed(host, stream, medium);
  EXPECT_EQ(host.err(), "");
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

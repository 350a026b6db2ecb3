// The browser link receiver through a headless host: a WebSocket client sends the extension's
// messages; the page's event socket shows what reached the page, standard error what was refused.
#include <gtest/gtest.h>

#include <boost/beast/websocket.hpp>

#include "core/file_io.h"
#include "services/link_receiver.h"
#include "tests/services/service_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace websocket = boost::beast::websocket;
using testing::EventClient;
using testing::ServiceHost;
using testing::TestHome;

const std::string kToken = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kAuthLine = "WebSocket request failed authentication!\n";

std::size_t count_of(const std::string& text, const std::string& line) {
  std::size_t n = 0;
  for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
  return n;
}

class Sender {
 public:
  explicit Sender(unsigned short port) : ws_(io_) {
    boost::beast::get_lowest_layer(ws_).connect({boost::asio::ip::make_address_v4("127.0.0.1"), port});
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/any/path");
  }
  void text(const std::string& message) {
    ws_.text(true);
    ws_.write(boost::asio::buffer(message));
  }
  // Sends a message the server may refuse while it is still arriving: the write's error (a broken pipe or a
  // reset once the server has closed the connection part way), none when it was sent whole.
  boost::system::error_code text_refusable(const std::string& message) {
    boost::system::error_code ec;
    ws_.text(true);
    ws_.write(boost::asio::buffer(message), ec);
    return ec;
  }
  void binary(const std::string& message) {
    ws_.binary(true);
    ws_.write(boost::asio::buffer(message));
  }
  // Waits for the server to end the connection: the error that ended the read (none when a message came).
  boost::system::error_code end_of_connection() {
    boost::beast::flat_buffer buffer;
    boost::system::error_code ec;
    ws_.read(buffer, ec);
    return ec;
  }

 private:
  boost::asio::io_context io_;
  websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

std::string payload(const nlohmann::json& token, const nlohmann::json& urls) {
  return nlohmann::json{{"token", token}, {"urls", urls}}.dump();
}

nlohmann::json event_of(const nlohmann::json& urls) { return {{"event", "ext-urls-received"}, {"payload", urls}}; }

struct ReceiverHost {
  explicit ReceiverHost(unsigned short port)
      : host(testing::Env{{"PLENATRIX_LINK_RECEIVER_PORT", std::to_string(port)}}) {}
  ServiceHost host;
};

TEST(LinkReceiver, PayloadParsing) {
  EXPECT_TRUE(parse_incoming_payload(R"({"token":"t","urls":["a","b"],"extra":1})"));
  EXPECT_EQ(parse_incoming_payload(R"({"token":"t","urls":["a","b"]})")->urls, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(parse_incoming_payload(R"({"urls":[],"token":""})")->token, "");
  for (const char* bad : {"", "not json", "[]", R"({"token":"t"})", R"({"urls":[]})", R"({"token":5,"urls":[]})",
                          R"({"token":null,"urls":[]})", R"({"token":"t","urls":"a"})",
                          R"({"token":"t","urls":["a",1]})", R"(["t",["a"]])", R"({"token":"t","urls":[]} trailing)"})
    EXPECT_FALSE(parse_incoming_payload(bad)) << bad;
}

TEST(LinkReceiver, OnlyExactTokensWithLinksReachThePage) {
  TestHome home;
  std::filesystem::create_directories(home.data_folder());
  ASSERT_TRUE(write_file_whole(home.data_folder() / "ws.token", kToken + "\n"));
  unsigned short port = testing::free_port();
  ReceiverHost receiver(port);
  auto& host = receiver.host;
  ASSERT_TRUE(host.wait_out_contains("WebSocket server running on ws://127.0.0.1:" + std::to_string(port) + "\n"));
  EventClient events(host);

  Sender sender(port);
  std::string upper = kToken;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  sender.text(payload(upper, {"https://a.example/wrong-case"}));           // refused: letter case
  sender.text(payload(" " + kToken + " ", {"https://a.example/spaces"}));  // refused: surrounding spaces
  sender.text(payload(kToken, nlohmann::json::array()));                   // right token, nothing to send
  sender.binary(payload(kToken, {"https://a.example/binary"}));            // binary: ignored
  sender.text("not json at all");                                          // ignored without a word
  sender.text(payload(5, {"https://a.example/number-token"}));             // token of the wrong type
  sender.text(payload(kToken, {"https://a.example/ok", 7}));               // a link that is no string
  nlohmann::json first = {"https://videos.example/1", "ftp://not-admitted.example/x", "http://127.0.0.1/local"};
  sender.text(payload(kToken, first));
  sender.text(payload(kToken, {"https://videos.example/2"}));

  // Everything before the first good message emitted nothing: its event is the first to arrive.
  EXPECT_EQ(events.next(), event_of(first));
  EXPECT_EQ(events.next(), event_of({"https://videos.example/2"}));
  ASSERT_TRUE(host.wait_err([](const std::string& s) { return count_of(s, kAuthLine) >= 2; }));
  EXPECT_EQ(count_of(host.err(), kAuthLine), 2u);

  // A second connection is served on its own.
  Sender another(port);
  another.text(payload(kToken, {"https://videos.example/3"}));
  EXPECT_EQ(events.next(), event_of({"https://videos.example/3"}));
}

// A web page in the browser may not talk to the receiver: its upgrade carries the page's Origin and is refused
// before the handshake. A program (no Origin) and a browser extension are answered.
TEST(LinkReceiver, OnlyProgramsAndBrowserExtensionsMayConnect) {
  TestHome home;
  unsigned short port = testing::free_port();
  ReceiverHost receiver(port);
  ASSERT_TRUE(receiver.host.wait_out_contains("WebSocket server running"));
  const std::pair<std::string, std::string> cases[] = {
      {"", "HTTP/1.1 101 Switching Protocols"},
      {"Origin: chrome-extension://abcdefghijklmnopabcdefghijklmnop\r\n", "HTTP/1.1 101 Switching Protocols"},
      {"Origin: moz-extension://0d6f2c1e-5b6a-4f4e-9a55-2d1c3b4a5f60\r\n", "HTTP/1.1 101 Switching Protocols"},
      {"Origin: http://127.0.0.1:8000\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: http://localhost\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: https://videos.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: null\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: http://chrome-extension.example\r\n", "HTTP/1.1 403 Forbidden"},
      {"Origin: chrome-extension://abc\r\nOrigin: https://videos.example\r\n", "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& [origin, status] : cases) {
    testing::RawClient client(port);
    client.send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
                origin + "\r\n");
    std::string reply;
    char buffer[4096];
    while (reply.find("\r\n\r\n") == std::string::npos) {
      boost::system::error_code ec;
      std::size_t n = client.socket().read_some(boost::asio::buffer(buffer), ec);
      reply.append(buffer, n);
      if (ec) break;
    }
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), status) << origin;
  }
}

TEST(LinkReceiver, OversizedMessageClosesOnlyThatConnection) {
  TestHome home;
  std::filesystem::create_directories(home.data_folder());
  ASSERT_TRUE(write_file_whole(home.data_folder() / "ws.token", kToken));
  unsigned short port = testing::free_port();
  ReceiverHost receiver(port);
  auto& host = receiver.host;
  ASSERT_TRUE(host.wait_out_contains("WebSocket server running"));
  EventClient events(host);
  {
    Sender big(port);
    auto sent = big.text_refusable(payload(kToken, {"https://videos.example/" + std::string(2 * 1024 * 1024, 'x')}));
    if (sent) {
      // The server closed the connection before the whole message was written.
      EXPECT_TRUE(sent == boost::asio::error::broken_pipe || sent == boost::asio::error::connection_reset)
          << sent.message();
    } else {
      EXPECT_TRUE(big.end_of_connection());  // the read ends in the connection's end, not in a message
    }
  }
  {  // not a WebSocket handshake at all
    testing::RawClient raw(port);
    raw.send("GARBAGE\r\n\r\n");
    raw.read_all();
  }
  Sender after(port);
  after.text(payload(kToken, {"https://videos.example/after"}));
  EXPECT_EQ(events.next(), event_of({"https://videos.example/after"}));
}

TEST(LinkReceiver, WithoutATokenFileEveryMessageFailsUntilRestart) {
  TestHome home;
  unsigned short port = testing::free_port();
  ReceiverHost receiver(port);
  auto& host = receiver.host;
  ASSERT_TRUE(host.wait_out_contains("WebSocket server running"));
  EventClient events(host);
  Sender sender(port);
  sender.text(payload("", {"https://videos.example/empty-token"}));
  sender.text(payload(kToken, {"https://videos.example/any-token"}));
  // A token file made after the start is read only by the next start.
  ASSERT_TRUE(write_file_whole(home.data_folder() / "ws.token", kToken));
  sender.text(payload(kToken, {"https://videos.example/late-token"}));
  ASSERT_TRUE(host.wait_err([](const std::string& s) { return count_of(s, kAuthLine) >= 3; }));
  EXPECT_EQ(count_of(host.err(), kAuthLine), 3u);
  // The page's socket is still open and has received nothing.
  EXPECT_EQ(events.pending(), 0u);

  receiver.host.stop();
  ReceiverHost restarted(port);
  ASSERT_TRUE(restarted.host.wait_out_contains("WebSocket server running"));
  EventClient later_events(restarted.host);
  Sender later(port);
  later.text(payload(kToken, {"https://videos.example/after-restart"}));
  EXPECT_EQ(later_events.next(), event_of({"https://videos.example/after-restart"}));
}

TEST(LinkReceiver, PortTakenTheHostStillStartsAndSaysSo) {
  TestHome home;
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
  unsigned short port = holder.local_endpoint().port();
  ReceiverHost receiver(port);
  auto& host = receiver.host;
  std::string expected =
      "Failed to bind WebSocket server to port " + std::to_string(port) + ": Address already in use\n";
  ASSERT_TRUE(host.wait_err([&](const std::string& s) { return s.find(expected) != std::string::npos; })) << host.err();
  EXPECT_NE(host.stream_port(), 0);
  EXPECT_EQ(host.out().find("WebSocket server running"), std::string::npos);
}

}  // namespace
}  // namespace plenatrix

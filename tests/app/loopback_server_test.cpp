// The page's loopback listener of `plenatrix --headless`: token, Host and Origin checks, routes, limits.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/read_until.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "core/file_io.h"
#include "tests/services/service_host.h"
#include "tests/support/headless_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::HeadlessHost;
using testing::raw_http;
using testing::TestHome;

// Returns a whole HTTP/1.1 request as raw text. `extra_headers` is either empty or complete lines
// that each end in CRLF, because the Content-Length line follows it directly; a missing line end
// would merge the two fields. The length is written for an empty body too, as "Content-Length: 0".
std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra_headers = "", const std::string& body = "") {
  // Host is written first and `extra_headers` after it, so a test can pass another "Host:" line
  // there and get a request with two Host fields, the right one in front.
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Without a CRLF, find gives npos and the whole reply is returned, so an empty reply shows up as a
// failed comparison with "" and does not throw.
std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
// The reply must contain the blank line that ends its head. The 4 skips the "\r\n\r\n" itself, and
// whatever follows is returned undecoded.
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

// A line of /proc/PID/status in KiB, e.g. "VmHWM"; -1 when it cannot be read.
long status_kib(pid_t pid, const std::string& name) {
  // This reads another process's figures, so it works only while /proc still lists `pid`; when the
  // file does not open, the loop below runs zero times.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The colon added to the name keeps it from matching a longer field that begins the same way.
  // std::stol skips the blanks after the colon and stops at the unit: "VmHWM:   51200 kB" gives
  // 51200.
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  // Reached when the file could not be opened or holds no such field. Callers have to test for it
  // before subtracting two readings.
  return -1;
}

// An event socket that is opened and then never read, with a small receive buffer.
class StalledSubscriber {
 public:
  // Performs the WebSocket upgrade by hand on a plain TCP socket, so no library reads frames
  // behind the test's back. After the answer's head nothing is read until ended_by_host(), and the
  // host's data piles up in the kernel buffers and then in the host.
  explicit StalledSubscriber(testing::ServiceHost& host) : socket_(io_) {
    // The socket is opened explicitly so that the receive buffer can be set before connect(). TCP
    // settles its window scaling during the connection handshake, and a size set afterwards would
    // not limit the peer in the same way.
    socket_.open(boost::asio::ip::tcp::v4());
    // A few kilobytes against events of about 900 KB: the first event alone overfills this buffer,
    // so the host's writes to this socket soon stop making progress.
    int size = 4096;
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socket_.connect({boost::asio::ip::make_address_v4("127.0.0.1"), host.ui_port()});
    const std::string local = "127.0.0.1:" + std::to_string(host.ui_port());
    // The token travels in the query, and Origin names the host's own address, so the upgrade
    // passes the same checks as the page's socket. Sending it by hand also means that this class
    // must supply all the Sec-WebSocket fields itself.
    boost::asio::write(
        socket_, boost::asio::buffer("GET /events?token=" + host.token() + " HTTP/1.1\r\nHost: " + local +
                                     "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
                                     local + "\r\n\r\n"));
    std::string answer;
    // read_until returns once the blank line has arrived but may already have taken bytes beyond
    // it. They stay in `answer` and are dropped with it, which does no harm because frames are not
    // interpreted here.
    boost::asio::read_until(socket_, boost::asio::dynamic_buffer(answer), "\r\n\r\n");
    handshake_ = answer.substr(0, answer.find("\r\n"));
  }
  // The status line of the upgrade answer. A test should check it for 101 first, since a refused
  // connection would also end and make ended_by_host() return true for the wrong reason.
  const std::string& handshake() const { return handshake_; }

  // Reads what is left until the host ends the connection: true when it did, false when the connection
  // stayed open with nothing more arriving for the test's patience.
  bool ended_by_host() {
    char buffer[65536];
    for (;;) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      // poll() wants milliseconds, hence the factor 1000 on the patience in seconds. The wait
      // starts afresh after each successful read, so the patience limits a silence and not the
      // whole drain. A poll error counts as "not ended", like a timeout.
      if (::poll(&p, 1, static_cast<int>(testing::kPatience.count() * 1000)) <= 0) return false;
      ssize_t n = ::recv(socket_.native_handle(), buffer, sizeof buffer, 0);
      // Zero is an orderly close and a negative result an error such as a reset; the host may end
      // a stalled connection either way, so both count. Positive results are old data still being
      // drained, and the loop goes on.
      if (n <= 0) return true;
    }
  }

 private:
  // `io_` has to stay declared before `socket_`: members are built in this order and destroyed in
  // reverse, and the socket needs its context for its whole life.
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
  std::string handshake_;
};

TEST(LoopbackServer, TokenAndHostGuardEveryRoute) {
  // The home is declared before the host so that it exists when the host is constructed and is
  // destroyed after the host. The other tests here keep the same order.
  TestHome home;
  HeadlessHost host;
  // regex_match has to cover the whole line, so extra text before or after the address fails as
  // well. The token must be exactly 32 lowercase hexadecimal digits.
  EXPECT_TRUE(
      std::regex_match(host.ui_line(), std::regex(R"(Plenatrix UI: http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32})")));
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  const std::string token_header = "X-Plenatrix-Token: " + host.token() + "\r\n";
  const std::string json_type = "Content-Type: application/json\r\n";
  // It has the length of the real token, so a check that looked at the length alone would not pass
  // this test.
  const std::string wrong_token = "X-Plenatrix-Token: " + std::string(host.token().size(), '0') + "\r\n";

  struct Case {
    std::string request;
    std::string expected_status;
  };
  const Case cases[] = {
      {request("POST", "/invoke/get_config_download_dir", local, token_header + json_type, "{}"), "HTTP/1.1 200 OK"},
      {request("POST", "/invoke/get_config_download_dir", "localhost:" + std::to_string(host.port()), token_header),
       "HTTP/1.1 200 OK"},
      {request("POST", "/invoke/get_config_download_dir", local), "HTTP/1.1 403 Forbidden"},
      {request("POST", "/invoke/get_config_download_dir", local, wrong_token), "HTTP/1.1 403 Forbidden"},
      {request("POST", "/invoke/get_config_download_dir", "evil.example:" + std::to_string(host.port()), token_header),
       "HTTP/1.1 403 Forbidden"},
      {request("POST", "/invoke/get_config_download_dir", "127.0.0.1:1", token_header), "HTTP/1.1 403 Forbidden"},
      {request("GET", "/media?path=/etc/hostname", local), "HTTP/1.1 403 Forbidden"},
      {request("GET", "/?token=" + std::string(host.token().size(), 'f'), local), "HTTP/1.1 403 Forbidden"},
      {"GET /events HTTP/1.1\r\nHost: " + local +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: "
           "http://evil.example\r\n" +
           token_header + "\r\n",
       "HTTP/1.1 403 Forbidden"},
      // A second Host or Origin header is refused even when the first one is right.
      {request("POST", "/invoke/get_config_download_dir", local, "Host: evil.example\r\n" + token_header),
       "HTTP/1.1 403 Forbidden"},
      {request("POST", "/invoke/get_config_download_dir", local, "Host: " + local + "\r\n" + token_header),
       "HTTP/1.1 403 Forbidden"},
      {"GET /events HTTP/1.1\r\nHost: " + local +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://" +
           local + "\r\nOrigin: http://evil.example\r\n" + token_header + "\r\n",
       "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line(raw_http(host.port(), c.request)), c.expected_status) << c.request;

  // A refused invocation runs nothing: the setting stays unwritten.
  raw_http(host.port(), request("POST", "/invoke/set_custom_download_dir", local, json_type, R"({"path":"/x"})"));
  // This attempt carries the right token and a correct JSON type; the repeated Host line alone
  // must stop it, although both lines hold the same value.
  raw_http(host.port(), request("POST", "/invoke/set_custom_download_dir", local,
                                "Host: " + local + "\r\n" + token_header + json_type, R"({"path":"/x"})"));
  // The whole text of the configuration is compared, so a write of the directory, or of anything
  // else, by either request above would show.
  EXPECT_EQ(home.config_text(), R"({"embed_metadata":true})");
}

// Follows the page's start: the address with the token yields the document, the document brings
// the cookie and the token for the header, and later requests use these. Reads of the page's files
// get by with the cookie, while commands also need the header.
TEST(LoopbackServer, PageLoadSetsTheCookieThatLaterRequestsUse) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  // The one request here that carries the token in its address. Its reply is kept in `page`, and
  // both the headers and the document are checked from it.
  auto page = raw_http(host.port(), request("GET", "/?token=" + host.token(), local));
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  std::string cookie = "plenatrix_token_" + std::to_string(host.port()) + "=" + host.token();
  // The closing CRLF is part of the search, so an added or missing attribute fails the test.
  // HttpOnly hides the cookie from scripts, which is why the page needs the token from its
  // document too.
  EXPECT_NE(page.find("Set-Cookie: " + cookie + "; HttpOnly; SameSite=Strict; Path=/\r\n"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'; script-src 'self'"), std::string::npos);

  // The cookie alone does not run commands (another page's request would carry it too); the page adds the
  // token header, which it reads from the document it was served.
  auto cookie_only = raw_http(host.port(), request("POST", "/invoke/nope", local, "Cookie: a=b; " + cookie + "\r\n"));
  // There is no command "nope". A request that got past the checks would be answered with
  // "not_found", as `invoked` is below, so the 403 shows that the refusal comes before the command
  // is looked up.
  EXPECT_EQ(status_line(cookie_only), "HTTP/1.1 403 Forbidden");
  EXPECT_NE(page.find("<head>\n  <meta name=\"plenatrix-token\" content=\"" + host.token() + "\">"), std::string::npos);
  // A reload has no token in its address. The cookie is enough to get the document, and the
  // document must contain the token again or the reloaded page could not run commands.
  auto reloaded = raw_http(host.port(), request("GET", "/", local, "Cookie: " + cookie + "\r\n"));
  EXPECT_NE(reloaded.find("<meta name=\"plenatrix-token\" content=\"" + host.token() + "\">"), std::string::npos);
  // Another cookie stands in front of the token's, so the host has to find its own by name within
  // the list and cannot simply compare the whole Cookie field.
  auto invoked = raw_http(host.port(), request("POST", "/invoke/nope", local,
                                               "Cookie: a=b; " + cookie + "\r\nX-Plenatrix-Token: " + host.token() +
                                                   "\r\nContent-Type: application/json\r\n"));
  // The reply is compared as text, so the order of the keys and the absence of spaces are fixed
  // here along with the values.
  EXPECT_EQ(body_of(invoked),
            R"({"args":["nope"],"code":"not_found","error":"Command nope not found","key":"hostCommandNotFound"})");

  // The page's settings document names the release service the update check asks.
  auto settings = raw_http(host.port(), request("GET", "/page-settings.json", local, "Cookie: " + cookie + "\r\n"));
  EXPECT_EQ(nlohmann::json::parse(body_of(settings))["apiHost"], "https://api.github.com");
  // The version the page shows and compares is the host's own, from CMake's project version.
  EXPECT_EQ(nlohmann::json::parse(body_of(settings))["version"], PLENATRIX_VERSION);
  // The same address without the cookie: these documents are guarded like the page and are not
  // open to whoever knows the port.
  EXPECT_EQ(status_line(raw_http(host.port(), request("GET", "/page-settings.json", local))), "HTTP/1.1 403 Forbidden");

  // The media format table the page reads at start-up is the source file, byte for byte.
  auto formats = raw_http(host.port(), request("GET", "/media-formats.json", local, "Cookie: " + cookie + "\r\n"));
  EXPECT_EQ(status_line(formats), "HTTP/1.1 200 OK");
  EXPECT_NE(formats.find("Content-Type: application/json\r\n"), std::string::npos);
  std::ifstream table_file(std::string(PLENATRIX_SOURCE_DIR) + "/core/media_formats.json");
  std::stringstream table;
  table << table_file.rdbuf();
  EXPECT_EQ(body_of(formats), table.str());
  EXPECT_EQ(status_line(raw_http(host.port(), request("GET", "/media-formats.json", local))), "HTTP/1.1 403 Forbidden");
}

// The text catalogue goes to the page like the media format table: the source file byte for byte, with the same
// headers, and only with the page's cookie. The failure explanation table stays in the host, which matches failures.
TEST(LoopbackServer, TheTextCatalogueIsServedLikeTheMediaFormats) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  // The cookie is assembled here without loading the page first. The host accepts it by name and
  // value, so no earlier request is needed.
  const std::string cookie = "Cookie: plenatrix_token_" + std::to_string(host.port()) + "=" + host.token() + "\r\n";
  auto texts = raw_http(host.port(), request("GET", "/texts.json", local, cookie));
  EXPECT_EQ(status_line(texts), "HTTP/1.1 200 OK");
  std::ifstream table_file(std::string(PLENATRIX_SOURCE_DIR) + "/core/texts.json");
  std::stringstream table;
  table << table_file.rdbuf();
  EXPECT_EQ(body_of(texts), table.str());

  // The head without its length: the same fields as the media format table's.
  auto head_of = [](const std::string& reply) {
    // Keeps the status line and the header fields up to the blank line. The two tables differ in
    // size, so "Content-Length: 5120" and "Content-Length: 734" both become "Content-Length: N"
    // and the rest can be compared as one string.
    std::string head = reply.substr(0, reply.find("\r\n\r\n"));
    return std::regex_replace(head, std::regex("Content-Length: [0-9]+"), "Content-Length: N");
  };
  auto formats = raw_http(host.port(), request("GET", "/media-formats.json", local, cookie));
  // As a comparison of whole heads, this also fails when a field is added to one of the two routes
  // or when the order of the fields differs.
  EXPECT_EQ(head_of(texts), head_of(formats));
  EXPECT_NE(texts.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(texts.find("Cache-Control: no-store\r\n"), std::string::npos);

  EXPECT_EQ(status_line(raw_http(host.port(), request("GET", "/texts.json", local))), "HTTP/1.1 403 Forbidden");
  // The page no longer reads the failure table: it is not served.
  EXPECT_NE(status_line(raw_http(host.port(), request("GET", "/failure-explanations.json", local, cookie))),
            "HTTP/1.1 200 OK");
  // No cookie is sent here, so the wrong token in the query is the only credential and has to be
  // refused.
  EXPECT_EQ(status_line(raw_http(host.port(), request("GET", "/texts.json?token=wrong", local))),
            "HTTP/1.1 403 Forbidden");
}

// /media sends each file with the type its extension had in the listener's own list (any case), and the
// page's files keep theirs.
TEST(LoopbackServer, MediaAndPageFilesCarryTheirContentTypes) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  const std::string auth = "X-Plenatrix-Token: " + host.token() + "\r\n";
  // The mixed-case names prove that case is ignored. "a.mp3.part" shows that the last extension
  // decides, and it shares application/octet-stream with unknown extensions and with names that
  // have none.
  const std::pair<std::string, std::string> cases[] = {
      {"a.mp3", "audio/mpeg"},
      {"a.M4A", "audio/mp4"},
      {"a.wav", "audio/wav"},
      {"a.ogg", "audio/ogg"},
      {"a.Opus", "audio/ogg"},
      {"a.flac", "audio/flac"},
      {"a.aac", "audio/aac"},
      {"a.mp4", "video/mp4"},
      {"a.m4v", "video/mp4"},
      {"a.WEBM", "video/webm"},
      {"a.mkv", "video/x-matroska"},
      {"a.mov", "video/quicktime"},
      {"a.avi", "video/x-msvideo"},
      {"a.flv", "video/x-flv"},
      {"a.wmv", "video/x-ms-wmv"},
      {"a.png", "image/png"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/x-icon"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.hevc", "video/H265"},
      {"a.bmp", "image/bmp"},
      {"a.FLAC", "audio/flac"},
      {"a.txt", "application/octet-stream"},
      {"a.mp3.part", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {"a.json", "application/json"},
      {"a.css", "text/css; charset=utf-8"},
  };
  for (const auto& [name, type] : cases) {
    auto file = home.root() / name;
    // Each file gets the same four bytes, none of them real media, so the type in the answer can
    // come from the name alone.
    std::ofstream(file) << "0123";
    // The leading slash is sent as "%2F" and substr(1) drops the plain one: "/tmp/a.mp3" becomes
    // "%2Ftmp/a.mp3". The rest goes out unencoded, so the names used here must not need encoding.
    auto reply = raw_http(host.port(), request("GET", "/media?path=%2F" + file.string().substr(1), local, auth));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << name;
    EXPECT_NE(reply.find("Content-Type: " + type + "\r\n"), std::string::npos) << name << "\n" << reply;
  }
  // These are requested by their own address and not through /media, and still need the token.
  const std::pair<std::string, std::string> page_files[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/main.js", "text/javascript; charset=utf-8"},
      {"/logo.png", "image/png"},
  };
  for (const auto& [path, type] : page_files) {
    auto reply = raw_http(host.port(), request("GET", path, local, auth));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK") << path;
    EXPECT_NE(reply.find("Content-Type: " + type + "\r\n"), std::string::npos) << path;
  }
}

TEST(LoopbackServer, InvocationsAndMediaRanges) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  const std::string auth = "X-Plenatrix-Token: " + host.token() + "\r\nContent-Type: application/json\r\n";
  struct Case {
    std::string command;
    std::string body;
    std::string reply;
  };
  // Replies are compared whole. An empty body counts as "no arguments", so delete_temp_file
  // complains of the missing key and not of bad JSON; "[1]" is valid JSON but not an object and
  // gets an error of its own.
  const Case cases[] = {
      {"check_file_exists", R"({"customName":"a","customFormat":"mp3"})", R"({"ok":false})"},
      {"check_file_exists", R"({"customName":2,"customFormat":"mp3"})",
       R"({"args":["customName","check_file_exists","invalid type: integer `2`, expected a string"],"code":"invalid_argument","error":"invalid args `customName` for command `check_file_exists`: invalid type: integer `2`, expected a string","key":"hostInvalidCommandArgs"})"},
      {"delete_temp_file", "",
       R"({"args":["delete_temp_file","path"],"code":"invalid_argument","error":"command delete_temp_file missing required key path","key":"hostCommandMissingKey"})"},
      {"get_config_download_dir", "[1]",
       R"({"args":[],"code":"invalid_argument","error":"Arguments must be a JSON object","key":"hostArgumentsNotObject"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(body_of(raw_http(host.port(), request("POST", "/invoke/" + c.command, local, auth, c.body))), c.reply);
  EXPECT_EQ(
      body_of(raw_http(host.port(), request("POST", "/window/set_size", local, auth, R"({"width":475,"height":720})"))),
      R"({"ok":null})");

  // The name contains a space on purpose: the target sends it as "+", so the file is found only if
  // the host decodes both "+" and "%2F" in the query.
  auto media = home.root() / "clip one.mp3";
  // Each digit equals its own offset, which lets the expected bodies below be read off the range:
  // bytes 2-4 are "234".
  std::ofstream(media) << "0123456789";
  std::string target = "/media?path=" + std::string("%2F") + media.string().substr(1);
  for (auto& c : target)
    if (c == ' ') c = '+';
  // An empty `content_range` means that the field is not checked. `body` is compared in each case,
  // and a non-empty one also turns on the check of the content type.
  struct Range {
    std::string header;
    std::string status;
    std::string content_range;
    std::string body;
  };
  // Both ends are inclusive. A suffix counts from the end: "-2" of 10 bytes starts at 10 - 2 = 8,
  // and "-25" is cut to the whole file. An end past the file is cut to 9, even one too large for
  // 64 bits, while a start of 10 or more has no byte to send and gives 416. Empty list elements
  // around a comma are skipped.
  const Range ranges[] = {
      {"", "HTTP/1.1 200 OK", "", "0123456789"},
      {"Range: bytes=2-4\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 2-4/10", "234"},
      {"Range: bytes=7-\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 7-9/10", "789"},
      {"Range: bytes=-2\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 8-9/10", "89"},
      {"Range: Bytes=2-4\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 2-4/10", "234"},
      {"Range: bytes=0-0\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-0/10", "0"},
      {"Range: bytes=9-9\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 9-9/10", "9"},
      {"Range: bytes=6-400\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 6-9/10", "6789"},
      {"Range: bytes=8-99999999999999999999999\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 8-9/10",
       "89"},
      {"Range: bytes=-25\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-9/10", "0123456789"},
      {"Range: bytes=007-008\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 7-8/10", "78"},
      {"Range:   bytes=3-4  \r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 3-4/10", "34"},
      {"Range: bytes=3-4 ,\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 3-4/10", "34"},
      {"Range: bytes=, \t3-4\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 3-4/10", "34"},
      {"Range: bytes=10-\r\n", "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */10", ""},
      {"Range: bytes=99999999999999999999999-\r\n", "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */10",
       ""},
  };
  // Anything but one well-formed, satisfiable byte range; a list of ranges is refused the same way.
  const char* refused[] = {
      "bytes=--5",  "bytes=0x1-0x2", "bytes=1-2-3", "bytes= 1-2",  "bytes=+1-2",  "bytes=1-+2",    "bytes=-+2",
      "bytes=1 -2", "bytes=1- 2",    "bytes =1-2",  "bytes=1-\t2", "bytes=-",     "bytes=",        "bytes=,",
      "bytes=-0",   "bytes=4-2",     "bytes=1",     "bytes=a-b",   "bytes=1.5-2", "bytes=1-2,4-5", "bytes=1-2, -3",
      "bits=1-2",   "bytes",         "=1-2",        "bytes:1-2",   "1-2"};
  for (const char* value : refused) {
    auto reply = raw_http(host.port(), request("GET", target, local, auth + "Range: " + value + "\r\n"));
    EXPECT_EQ(status_line(reply), "HTTP/1.1 416 Range Not Satisfiable") << value;
    EXPECT_NE(reply.find("Content-Range: bytes */10\r\n"), std::string::npos) << value;
    EXPECT_EQ(body_of(reply), "") << value;
  }
  for (const auto& r : ranges) {
    auto reply = raw_http(host.port(), request("GET", target, local, auth + r.header));
    EXPECT_EQ(status_line(reply), r.status) << r.header;
    if (!r.body.empty()) EXPECT_NE(reply.find("Content-Type: audio/mpeg"), std::string::npos) << r.header;
    if (!r.content_range.empty()) EXPECT_NE(reply.find(r.content_range + "\r\n"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply), r.body) << r.header;
  }

  // A long range is answered with its first 4 MiB.
  auto big = home.root() / "big.bin";
  // The size is 5 * 1024 * 1024 + 3 = 5242883 bytes, which is more than one answer holds and not a
  // round number of blocks.
  std::string bytes(5 * 1024 * 1024 + 3, '\0');
  // The values repeat after 251 bytes. No power of two is a multiple of that, so data sent from an
  // offset wrong by a block size would not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  std::ofstream(big, std::ios::binary) << bytes;
  std::string big_target = "/media?path=%2F" + big.string().substr(1);
  const std::string size = std::to_string(bytes.size());
  auto head = raw_http(host.port(), request("GET", big_target, local, auth + "Range: bytes=0-\r\n"));
  EXPECT_EQ(status_line(head), "HTTP/1.1 206 Partial Content");
  // Bytes 0 to 4194303 are 4194304 bytes, exactly 4 MiB. The full size after the slash tells the
  // client that more is left to request.
  EXPECT_NE(head.find("Content-Range: bytes 0-4194303/" + size + "\r\n"), std::string::npos);
  EXPECT_EQ(body_of(head), bytes.substr(0, 4194304));
  // From 1048579 there remain 5242883 - 1048579 = 4194304 bytes, exactly the limit, so this open
  // range must reach the last byte and not be cut one short.
  auto tail = raw_http(host.port(), request("GET", big_target, local, auth + "Range: bytes=1048579-\r\n"));
  EXPECT_NE(tail.find("Content-Range: bytes 1048579-" + std::to_string(bytes.size() - 1) + "/" + size + "\r\n"),
            std::string::npos);
  EXPECT_EQ(body_of(tail), bytes.substr(1048579));
}

// Another page the browser holds (any other port of 127.0.0.1 is the same site, so the cookie goes along)
// cannot run commands, window operations, read files or hear events: a foreign Origin, a Sec-Fetch-Site
// naming another site, the cookie without the token header, or a body not declared JSON is refused, and
// nothing runs.
TEST(LoopbackServer, RequestsFromAnotherPageAreRefusedBeforeAnythingRuns) {
  TestHome home;
  HeadlessHost host;
  const std::string port = std::to_string(host.port());
  const std::string local = "127.0.0.1:" + port;
  const std::string cookie = "Cookie: plenatrix_token_" + port + "=" + host.token() + "\r\n";
  const std::string header = "X-Plenatrix-Token: " + host.token() + "\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string setting = R"({"path":"/x"})";
  // `query` is added to the target and is empty unless a row sets it; one row uses it to send the
  // token there and not in the header.
  struct Case {
    std::string name;
    std::string headers;
    std::string body;
    std::string query = "";
  };
  // Each row is meant to fail for the one reason in its name and is otherwise made up of valid
  // parts. The query token gets the page as a document but must not run a command, and
  // "application/jsonx" shows that a matching beginning of the type is not enough.
  const Case refused[] = {
      {"foreign Origin, another loopback port", header + json + cookie + "Origin: http://127.0.0.1:1\r\n", setting},
      {"foreign Origin, another host", header + json + "Origin: http://evil.example\r\n", setting},
      {"opaque Origin", header + json + "Origin: null\r\n", setting},
      {"two Origins", header + json + "Origin: http://" + local + "\r\nOrigin: http://evil.example\r\n", setting},
      {"Sec-Fetch-Site same-site", header + json + cookie + "Sec-Fetch-Site: same-site\r\n", setting},
      {"Sec-Fetch-Site cross-site", header + json + cookie + "Sec-Fetch-Site: cross-site\r\n", setting},
      {"cookie without the header", json + cookie + "Origin: http://" + local + "\r\n", setting},
      {"query token without the header", json + "Sec-Fetch-Site: same-origin\r\n", setting, "?token=" + host.token()},
      {"text/plain body", header + cookie + "Content-Type: text/plain\r\n", setting},
      {"text/plain body, no-cors style", header + "Content-Type: text/plain;charset=UTF-8\r\n", setting},
      {"body without a type", header, setting},
      {"form body", header + "Content-Type: application/x-www-form-urlencoded\r\n", setting},
      {"JSON-like type", header + "Content-Type: application/jsonx\r\n", setting},
      {"wrong header token", "X-Plenatrix-Token: " + std::string(host.token().size(), '0') + "\r\n" + json + cookie,
       setting},
  };
  for (const auto& c : refused) {
    // Commands and window operations have to apply the same checks, so each row is sent to both
    // routes.
    for (const std::string target : {"/invoke/set_custom_download_dir", "/window/set_size"}) {
      auto reply = raw_http(host.port(), request("POST", target + c.query, local, c.headers, c.body));
      EXPECT_EQ(status_line(reply), "HTTP/1.1 403 Forbidden") << c.name << " " << target;
    }
  }
  // Read once after all the rows: had any of the requests to set_custom_download_dir run, "/x"
  // would have changed this text.
  EXPECT_EQ(home.config_text(), R"({"embed_metadata":true})");

  // The page's own requests: its origin, same-origin or no fetch metadata, the header, JSON with parameters.
  const Case accepted[] = {
      {"the page's fetch", header + json + cookie + "Origin: http://" + local + "\r\nSec-Fetch-Site: same-origin\r\n",
       "{}"},
      {"localhost origin", header + json + "Origin: http://localhost:" + port + "\r\n", "{}"},
      {"charset parameter", header + "Content-Type: Application/JSON; charset=utf-8\r\n", "{}"},
      {"no body, no type", header + "Sec-Fetch-Site: none\r\n", ""},
  };
  for (const auto& c : accepted) {
    auto invoked = raw_http(host.port(), request("POST", "/invoke/get_stream_port", local, c.headers, c.body));
    EXPECT_EQ(status_line(invoked), "HTTP/1.1 200 OK") << c.name;
    // The first six characters, {"ok":, tell success from failure; the port after them differs
    // from run to run.
    EXPECT_EQ(body_of(invoked).substr(0, 6), R"({"ok":)") << c.name;
    // An operation without arguments, which a host without a window answers with nothing.
    auto window = raw_http(host.port(), request("POST", "/window/center", local, c.headers, c.body));
    EXPECT_EQ(body_of(window), R"({"ok":null})") << c.name;
  }

  // Media and events keep the cookie (an element or a WebSocket cannot send a header) but refuse other pages.
  auto file = home.root() / "a.mp3";
  std::ofstream(file) << "0123";
  const std::string media = "/media?path=%2F" + file.string().substr(1);
  // Builds a WebSocket upgrade that carries the cookie and no token header, as a browser would
  // send it. `extra` consists of complete header lines, and the blank line that ends the head is
  // added after it.
  auto upgrade = [&](const std::string& extra) {
    return "GET /events HTTP/1.1\r\nHost: " + local +
           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
           cookie + extra + "\r\n";
  };
  // The cookie is valid in all of these, so Origin or Sec-Fetch-Site decides. Media without either
  // field is accepted. In two of the upgrades a correct Origin does not make up for a
  // Sec-Fetch-Site that names another site.
  const std::pair<std::string, std::string> reads[] = {
      {request("GET", media, local, cookie + "Origin: http://127.0.0.1:1\r\n"), "HTTP/1.1 403 Forbidden"},
      {request("GET", media, local, cookie + "Origin: http://evil.example\r\n"), "HTTP/1.1 403 Forbidden"},
      {request("GET", media, local, cookie + "Sec-Fetch-Site: same-site\r\n"), "HTTP/1.1 403 Forbidden"},
      {request("GET", media, local, cookie + "Sec-Fetch-Site: cross-site\r\n"), "HTTP/1.1 403 Forbidden"},
      {request("GET", media, local, cookie + "Sec-Fetch-Site: same-origin\r\n"), "HTTP/1.1 200 OK"},
      {request("GET", media, local, cookie + "Origin: http://" + local + "\r\n"), "HTTP/1.1 200 OK"},
      {request("GET", media, local, cookie), "HTTP/1.1 200 OK"},
      {upgrade("Origin: http://127.0.0.1:1\r\n"), "HTTP/1.1 403 Forbidden"},
      {upgrade("Origin: http://" + local + "\r\nSec-Fetch-Site: same-site\r\n"), "HTTP/1.1 403 Forbidden"},
      {upgrade("Origin: http://" + local + "\r\nSec-Fetch-Site: cross-site\r\n"), "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& [sent, status] : reads) EXPECT_EQ(status_line(raw_http(host.port(), sent)), status) << sent;
  // The page's own socket stays open after its answer: read for a short while only.
  EXPECT_EQ(
      status_line(raw_http(host.port(), upgrade("Origin: http://" + local + "\r\nSec-Fetch-Site: same-origin\r\n"), 2)),
      "HTTP/1.1 101 Switching Protocols");
}

// A NUL in a path would cut it short where the system reads it: /media?path=secret.txt%00.mp3 must not
// send secret.txt.
TEST(LoopbackServer, ANulInAPathIsRefused) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  const std::string auth = "X-Plenatrix-Token: " + host.token() + "\r\n";
  auto secret = home.root() / "secret.txt";
  std::ofstream(secret) << "the secret";
  const std::string encoded = "%2F" + secret.string().substr(1);
  // The NUL stands before a harmless extension, at the very end, in a parameter other than the
  // path, and in the address of a page file. The third target shows that the whole query is
  // checked and not just "path".
  for (const std::string target : {"/media?path=" + encoded + "%00.mp3", "/media?path=" + encoded + "%00",
                                   "/media?path=" + encoded + "&x=%00", std::string("/index.html%00.txt")}) {
    auto reply = raw_http(host.port(), request("GET", target, local, auth));
    // The token is right, so the answer is 400 for a malformed request and not the 403 of a
    // refused caller.
    EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request") << target;
    EXPECT_EQ(reply.find("the secret"), std::string::npos) << target;
  }
  // The counterpart to the loop: the same file is sent when the address has no NUL, so the
  // refusals above are due to the NUL and not to the file or its encoding.
  EXPECT_EQ(body_of(raw_http(host.port(), request("GET", "/media?path=" + encoded, local, auth))), "the secret");
}

TEST(LoopbackServer, OversizedHeaderOrBodyIsAnsweredAndNothingRuns) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  const std::string auth = "X-Plenatrix-Token: " + host.token() + "\r\nContent-Type: application/json\r\n";
  // The head is left open, without a length or the closing blank line, so that each case can state
  // the size of its body in its own way.
  const std::string start = "POST /invoke/set_custom_download_dir HTTP/1.1\r\nHost: " + local + "\r\n" + auth;
  // Valid JSON that would set the directory if it ran, padded with 5 MiB to exceed the 4 MiB
  // limit. Its effect on the configuration would therefore be visible at the end.
  const std::string setting = R"({"path":"/x","pad":")" + std::string(5 * 1024 * 1024, 'a') + R"("})";
  std::string chunked;
  // Splits the body into HTTP chunks: the size in hexadecimal, CRLF, the data, CRLF. The text has
  // 5242902 bytes, which gives 80 pieces of 65536 ("10000") and a last one of 22 ("16").
  for (std::size_t at = 0; at < setting.size(); at += 65536) {
    std::string piece = setting.substr(at, 65536);
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    chunked += size + piece + "\r\n";
  }
  // A chunk of size zero followed by an empty line ends a chunked body.
  chunked += "0\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string status;
  };
  // The limit has to hold however the size becomes known. The second row is one byte over and
  // sends no body, so the host must answer from the declared length without waiting. A chunked
  // body declares nothing and must be counted as it arrives.
  const Case cases[] = {
      {"long header",
       start + "X-Padding: " + std::string(128 * 1024, 'h') + "\r\nContent-Length: 12\r\n\r\n{\"path\":\"/x\"}",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"declared length, body not sent", start + "Content-Length: " + std::to_string(4 * 1024 * 1024 + 1) + "\r\n\r\n",
       "HTTP/1.1 413 Content Too Large"},
      {"declared length, body sent", start + "Content-Length: " + std::to_string(setting.size()) + "\r\n\r\n" + setting,
       "HTTP/1.1 413 Content Too Large"},
      {"chunked body", start + "Transfer-Encoding: chunked\r\n\r\n" + chunked, "HTTP/1.1 413 Content Too Large"},
  };
  for (const auto& c : cases) {
    auto reply = raw_http(host.port(), c.request);
    EXPECT_EQ(status_line(reply), c.status) << c.name;
    // The rest of an oversized request may still be unread, and on a reused connection those bytes
    // would be taken for the next request, so the reply has to announce the close.
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << c.name << ": " << reply;
  }
  EXPECT_EQ(home.config_text(), R"({"embed_metadata":true})");

  // A body of exactly the limit is still read and answered.
  std::string largest = R"({"pad":")";
  // The opening part has 8 characters and the closing part 2, so the padding is 4194304 - 8 - 2
  // and the body comes to exactly 4 MiB. With the row one byte above the limit, this pins down
  // both sides of it.
  largest += std::string(4 * 1024 * 1024 - largest.size() - 2, 'b') + R"("})";
  auto reply = raw_http(host.port(), request("POST", "/invoke/get_config_download_dir", local, auth, largest));
  EXPECT_EQ(status_line(reply), "HTTP/1.1 200 OK");
  EXPECT_EQ(body_of(reply).substr(0, 6), R"({"ok":)");
}

// Two event sockets subscribe, one that never reads and one that does. Large events are pushed
// through the link receiver at the pace of the reader, and the test then checks that the host's
// memory stayed bounded, that it dropped the stalled socket and that it still serves the others.
TEST(LoopbackServer, AStalledEventSocketIsClosedWhileOthersReceiveEveryEvent) {
  TestHome home;
  const std::string link_token = "link-token";
  std::filesystem::create_directories(home.data_folder());
  // The link token is written before the host starts, so that the receiver and the sender below
  // work with the same value.
  ASSERT_TRUE(write_file_whole(home.data_folder() / "ws.token", link_token));
  const unsigned short link_port = testing::free_port();
  testing::ServiceHost host(testing::Env{{"PLENATRIX_LINK_RECEIVER_PORT", std::to_string(link_port)}});
  // Waits for the host's own message that the receiver is listening; connecting earlier could be
  // refused.
  ASSERT_TRUE(host.wait_out_contains("WebSocket server running on ws://127.0.0.1:" + std::to_string(link_port) + "\n"));

  // Both subscribers are connected before the first event is sent, so the stalled socket is due
  // the same events as the healthy one.
  StalledSubscriber stalled(host);
  ASSERT_EQ(stalled.handshake(), "HTTP/1.1 101 Switching Protocols");
  testing::EventClient healthy(host);
  // The link receiver turns each message into one "ext-urls-received" event of about 900 KB.
  boost::asio::io_context io;
  // The sender uses blocking calls throughout, so `io` is never run.
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> sender(io);
  boost::beast::get_lowest_layer(sender).connect({boost::asio::ip::make_address_v4("127.0.0.1"), link_port});
  sender.handshake("127.0.0.1:" + std::to_string(link_port), "/");
  const std::string padding(900 * 1000, 'p');
  auto send_event = [&](int i) {
    // The number in the first address identifies the event; the second address is the padding that
    // gives it its size.
    nlohmann::json message{{"token", link_token}, {"urls", {"https://videos.example/" + std::to_string(i), padding}}};
    sender.text(true);
    sender.write(boost::asio::buffer(message.dump()));
  };
  // Each event is sent once the healthy socket has the one before: only the stalled socket falls behind.
  auto received = [&](int i) {
    // Takes exactly one event from the healthy socket, so a lost, repeated or reordered event, or
    // one of another kind, fails the comparison. is_object() is tested first because the lookups
    // after it need an object.
    auto event = healthy.next();
    return event.is_object() && event["event"] == "ext-urls-received" && event["payload"].size() == 2 &&
           event["payload"][0] == "https://videos.example/" + std::to_string(i) && event["payload"][1] == padding;
  };
  // One event goes through before the first reading, so that what the host needs to handle a
  // single event is already part of the baseline.
  send_event(0);
  ASSERT_TRUE(received(0));
  // VmHWM is the highest resident size so far and does not fall when memory is freed, so a queue
  // that grew and was released before the second reading would still show.
  const long peak_before = status_kib(host.pid(), "VmHWM");
  // Rules out the -1 of a failed reading, which would make the difference below meaningless.
  ASSERT_GT(peak_before, 0);
  constexpr int kEvents = 150;  // about 135 MB in all
  for (int i = 1; i < kEvents; ++i) {
    send_event(i);
    // Waiting here before the next send keeps at most one event outstanding for the healthy
    // socket, so growth in memory can be put down to the stalled one. ASSERT also ends the loop at
    // the first event that goes missing.
    ASSERT_TRUE(received(i)) << "event " << i;
  }
  const long growth_kib = status_kib(host.pid(), "VmHWM") - peak_before;
  // The limit is 64 MiB, about half of the 135 MB sent. A host that kept all of it for the stalled
  // socket would exceed this clearly, while a bounded queue and ordinary variation fit below it.
  EXPECT_LT(growth_kib, 64 * 1024) << "the host's peak resident memory grew by " << growth_kib << " KiB";
  // Called after the last measured event, since it starts reading the stalled socket: reading
  // earlier would let the host's writes continue and undo the stall.
  EXPECT_TRUE(stalled.ended_by_host());

  // The host still serves event sockets, old and new.
  testing::EventClient later(host);
  send_event(kEvents);
  EXPECT_TRUE(received(kEvents));
  // The new socket's first event is number 150, the one sent after it connected: earlier events
  // are not replayed to a late subscriber.
  EXPECT_EQ(later.next()["payload"][0], "https://videos.example/" + std::to_string(kEvents));
}

}  // namespace
}  // namespace plenatrix

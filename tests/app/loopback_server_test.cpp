// The page's loopback listener of `plenatrix --headless`: token, Host and Origin checks, routes.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/support/headless_host.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::HeadlessHost;
using testing::raw_http;
using testing::TestHome;

std::string request(const std::string& method, const std::string& target, const std::string& host,
                    const std::string& extra_headers = "", const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + extra_headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) { return reply.substr(reply.find("\r\n\r\n") + 4); }

TEST(LoopbackServer, TokenAndHostGuardEveryRoute) {
  TestHome home;
  HeadlessHost host;
  EXPECT_TRUE(std::regex_match(host.ui_line(), std::regex(R"(Plenatrix UI: http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{32})")));
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  const std::string token_header = "X-Plenatrix-Token: " + host.token() + "\r\n";
  const std::string wrong_token = "X-Plenatrix-Token: " + std::string(host.token().size(), '0') + "\r\n";

  struct Case {
    std::string request;
    std::string expected_status;
  };
  const Case cases[] = {
      {request("POST", "/invoke/get_config_download_dir", local, token_header, "{}"), "HTTP/1.1 200 OK"},
      {request("POST", "/invoke/get_config_download_dir", "localhost:" + std::to_string(host.port()), token_header), "HTTP/1.1 200 OK"},
      {request("POST", "/invoke/get_config_download_dir", local), "HTTP/1.1 403 Forbidden"},
      {request("POST", "/invoke/get_config_download_dir", local, wrong_token), "HTTP/1.1 403 Forbidden"},
      {request("POST", "/invoke/get_config_download_dir", "evil.example:" + std::to_string(host.port()), token_header), "HTTP/1.1 403 Forbidden"},
      {request("POST", "/invoke/get_config_download_dir", "127.0.0.1:1", token_header), "HTTP/1.1 403 Forbidden"},
      {request("GET", "/media?path=/etc/hostname", local), "HTTP/1.1 403 Forbidden"},
      {request("GET", "/?token=" + std::string(host.token().size(), 'f'), local), "HTTP/1.1 403 Forbidden"},
      {"GET /events HTTP/1.1\r\nHost: " + local + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
       "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: http://evil.example\r\n" +
           token_header + "\r\n",
       "HTTP/1.1 403 Forbidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_line(raw_http(host.port(), c.request)), c.expected_status) << c.request;

  // A refused invocation runs nothing: the setting stays unwritten.
  raw_http(host.port(), request("POST", "/invoke/set_custom_download_dir", local, "", R"({"path":"/x"})"));
  EXPECT_FALSE(std::filesystem::exists(home.data_folder() / "config.json"));
}

TEST(LoopbackServer, PageLoadSetsTheCookieThatLaterRequestsUse) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  auto page = raw_http(host.port(), request("GET", "/?token=" + host.token(), local));
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  std::string cookie = "plenatrix_token_" + std::to_string(host.port()) + "=" + host.token();
  EXPECT_NE(page.find("Set-Cookie: " + cookie + "; HttpOnly; SameSite=Strict; Path=/\r\n"), std::string::npos);
  EXPECT_NE(page.find("Content-Security-Policy: default-src 'self'; script-src 'self'"), std::string::npos);

  auto invoked = raw_http(host.port(), request("POST", "/invoke/nope", local, "Cookie: a=b; " + cookie + "\r\n"));
  EXPECT_EQ(body_of(invoked), R"({"error":"Command nope not found"})");

  // The page's settings document names the release service the update check asks.
  auto settings = raw_http(host.port(), request("GET", "/page-settings.json", local, "Cookie: " + cookie + "\r\n"));
  EXPECT_EQ(nlohmann::json::parse(body_of(settings))["apiHost"], "https://api.github.com");
  EXPECT_EQ(status_line(raw_http(host.port(), request("GET", "/page-settings.json", local))), "HTTP/1.1 403 Forbidden");
}

TEST(LoopbackServer, InvocationsAndMediaRanges) {
  TestHome home;
  HeadlessHost host;
  const std::string local = "127.0.0.1:" + std::to_string(host.port());
  const std::string auth = "X-Plenatrix-Token: " + host.token() + "\r\n";
  struct Case {
    std::string command;
    std::string body;
    std::string reply;
  };
  const Case cases[] = {
      {"check_file_exists", R"({"customName":"a","customFormat":"mp3"})", R"({"ok":false})"},
      {"check_file_exists", R"({"customName":2,"customFormat":"mp3"})",
       R"({"error":"invalid args `customName` for command `check_file_exists`: invalid type: integer `2`, expected a string"})"},
      {"delete_temp_file", "", R"({"error":"command delete_temp_file missing required key path"})"},
      {"get_config_download_dir", "[1]", R"({"error":"Arguments must be a JSON object"})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(body_of(raw_http(host.port(), request("POST", "/invoke/" + c.command, local, auth, c.body))), c.reply);
  EXPECT_EQ(body_of(raw_http(host.port(), request("POST", "/window/set_size", local, auth, R"({"width":475,"height":720})"))),
            R"({"ok":null})");

  auto media = home.root() / "clip one.mp3";
  std::ofstream(media) << "0123456789";
  std::string target = "/media?path=" + std::string("%2F") + media.string().substr(1);
  for (auto& c : target) if (c == ' ') c = '+';
  struct Range {
    std::string header;
    std::string status;
    std::string content_range;
    std::string body;
  };
  const Range ranges[] = {
      {"", "HTTP/1.1 200 OK", "", "0123456789"},
      {"Range: bytes=2-4\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 2-4/10", "234"},
      {"Range: bytes=7-\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 7-9/10", "789"},
      {"Range: bytes=-2\r\n", "HTTP/1.1 206 Partial Content", "Content-Range: bytes 8-9/10", "89"},
      {"Range: bytes=10-\r\n", "HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */10", ""},
  };
  for (const auto& r : ranges) {
    auto reply = raw_http(host.port(), request("GET", target, local, auth + r.header));
    EXPECT_EQ(status_line(reply), r.status) << r.header;
    if (!r.body.empty()) EXPECT_NE(reply.find("Content-Type: audio/mpeg"), std::string::npos) << r.header;
    if (!r.content_range.empty()) EXPECT_NE(reply.find(r.content_range + "\r\n"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply), r.body) << r.header;
  }
}

}  // namespace
}  // namespace plenatrix

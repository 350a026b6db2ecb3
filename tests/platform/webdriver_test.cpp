// The real window driven by WebKitWebDriver through `--automation`: the session names the application,
// and a local file is converted from the Convert tab.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/desktop_probe.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDriver = "/usr/bin/WebKitWebDriver";
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One WebDriver request; the reply's JSON body ({"value": ...}).
json webdriver(unsigned short port, const std::string& method, const std::string& path, const json& body = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval patience{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string text;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::string payload = body.is_null() ? "" : body.dump();
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                          "\r\nConnection: close\r\n\r\n" + payload;
    (void)!::write(fd, request.data(), request.size());
    char buffer[8192];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  auto start = text.find("\r\n\r\n");
  if (start == std::string::npos) return json::object();
  return json::parse(text.substr(start + 4), nullptr, false);
}

TEST(WebDriverSession, DrivesTheWindowThroughALocalConversion) {
  if (!fs::exists(kDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
  TestHome home;
  TakenReceiverPort receiver_port;
  // No network: the release services are a closed local port, so the start-up's update fails at once.
  ::setenv("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9", 1);
  ::setenv("PLENATRIX_API_HOST", "http://127.0.0.1:9", 1);
  fs::path tone = make_tone(home.root() / "tone.wav", 1.0);

  unsigned short port = free_port();
  ChildProcess driver({kDriver, "--port=" + std::to_string(port)}, home.root() / "driver");
  ASSERT_TRUE(eventually([&] { return accepts(port); })) << driver.err();

  json options = {{"binary", PLENATRIX_BINARY}, {"args", {"--automation"}}};
  json created = webdriver(port, "POST", "/session",
                           {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}});
  ASSERT_TRUE(created.contains("value") && created["value"].contains("sessionId")) << created.dump();
  std::string session = "/session/" + created["value"]["sessionId"].get<std::string>();
  EXPECT_EQ(created["value"]["capabilities"]["browserName"], "Plenatrix");
  EXPECT_EQ(created["value"]["capabilities"]["browserVersion"], PLENATRIX_VERSION);

  json url = webdriver(port, "GET", session + "/url");
  EXPECT_EQ(url["value"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << url.dump();
  EXPECT_EQ(webdriver(port, "GET", session + "/title")["value"], "Plenatrix");

  auto find = [&](const std::string& css) -> std::string {
    json found = webdriver(port, "POST", session + "/element", {{"using", "css selector"}, {"value", css}});
    return found["value"].is_object() && found["value"].contains(kElement) ? found["value"][kElement].get<std::string>() : "";
  };
  // The start-up's loader covers the tabs until the tool check is done; clicks land once it is gone.
  auto click = [&](const std::string& css) {
    return eventually([&] {
      std::string id = find(css);
      if (id.empty()) return false;
      json clicked = webdriver(port, "POST", session + "/element/" + id + "/click", json::object());
      return clicked.contains("value") && clicked["value"].is_null();
    }, 120);
  };
  ASSERT_TRUE(click("[data-kind='audio']"));
  ASSERT_TRUE(click("[data-format='mp3']"));
  std::string input = find("#mainInput");
  ASSERT_FALSE(input.empty());
  json typed = webdriver(port, "POST", session + "/element/" + input + "/value", {{"text", tone.string()}});
  ASSERT_TRUE(typed["value"].is_null()) << typed.dump();
  ASSERT_TRUE(click("#mainBtn"));

  // The result dialog names the produced file.
  std::string saved;
  ASSERT_TRUE(eventually([&] {
    json text = webdriver(port, "POST", session + "/execute/sync",
                          {{"script", "return document.body.innerText"}, {"args", json::array()}});
    std::string body = text["value"].is_string() ? text["value"].get<std::string>() : "";
    auto at = body.find("Saved Path\n");
    if (at == std::string::npos) return false;
    saved = body.substr(at + 11, body.find('\n', at + 11) - at - 11);
    return true;
  }, 120)) << driver.err();
  fs::path produced(saved);
  EXPECT_EQ(produced.parent_path(), home.downloads());
  EXPECT_EQ(produced.extension(), ".mp3");
  ASSERT_TRUE(fs::exists(produced)) << saved;
  EXPECT_GT(fs::file_size(produced), 1000u);

  webdriver(port, "DELETE", session);
  ::unsetenv("PLENATRIX_DOWNLOAD_HOST");
  ::unsetenv("PLENATRIX_API_HOST");
}

}  // namespace
}  // namespace plenatrix::testing

// WebDriver requests to WebKitWebDriver over loopback HTTP, as the window's WebDriver test makes them.
#include "bench/window/webdriver_session.h"

#include <stdexcept>

#include "tests/platform/desktop_probe.h"

namespace plenatrix::bench {

namespace {

using nlohmann::json;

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

// The program WebKitWebDriver started: the driver's child process.
pid_t driver_child_pid(pid_t driver) {
  std::ifstream children("/proc/" + std::to_string(driver) + "/task/" + std::to_string(driver) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

}  // namespace

WebDriverSession::WebDriverSession(const std::string& binary, const std::vector<std::string>& args,
                                   const std::filesystem::path& log_stem)
    : port_(free_port()) {
  driver_ = std::make_unique<testing::ChildProcess>(
      std::vector<std::string>{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)}, log_stem);
  if (!testing::eventually([&] { return testing::accepts(port_); }))
    throw std::runtime_error("WebKitWebDriver did not start: " + driver_->err());
  json options = {{"binary", binary}, {"args", args}};
  json created =
      request("POST", "/session", {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}});
  if (!created.contains("value") || !created["value"].contains("sessionId"))
    throw std::runtime_error("no WebDriver session: " + created.dump());
  session_ = "/session/" + created["value"]["sessionId"].get<std::string>();
  application_ = driver_child_pid(driver_->pid());
}

WebDriverSession::~WebDriverSession() {
  request("DELETE", session_);
  // Whether or not the driver ended the program, it must not outlive the session.
  if (application_ > 0) ::kill(application_, SIGKILL);
}

json WebDriverSession::execute_async(const std::string& script, double timeout_seconds) {
  request("POST", session_ + "/timeouts", {{"script", static_cast<long>(timeout_seconds * 1000)}});
  return request("POST", session_ + "/execute/async", {{"script", script}, {"args", json::array()}})["value"];
}

json WebDriverSession::execute(const std::string& script) {
  return request("POST", session_ + "/execute/sync", {{"script", script}, {"args", json::array()}})["value"];
}

json WebDriverSession::request(const std::string& method, const std::string& path, const json& body) {
  std::string payload = body.is_null() ? "" : body.dump();
  std::string text =
      testing::raw_http(port_,
                        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                            "\r\nConnection: close\r\n\r\n" + payload,
                        300);
  auto start = text.find("\r\n\r\n");
  if (start == std::string::npos) return json::object();
  json reply = json::parse(text.substr(start + 4), nullptr, false);
  return reply.is_discarded() ? json::object() : reply;
}

}  // namespace plenatrix::bench

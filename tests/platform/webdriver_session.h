// The real window driven by WebKitWebDriver: a driver on a free loopback port, one session that starts
// `plenatrix --automation`, and the few WebDriver requests the window tests use.
#pragma once

#include <nlohmann/json.hpp>

#include "tests/platform/desktop_probe.h"

namespace plenatrix::testing {

inline constexpr const char* kWebDriver = "/usr/bin/WebKitWebDriver";
inline constexpr const char* kWebElement = "element-6066-11e4-a52e-4f735466cecf";

// The application WebKitWebDriver started: the driver's child process.
inline pid_t driver_child_pid(pid_t driver) {
  std::ifstream children("/proc/" + std::to_string(driver) + "/task/" + std::to_string(driver) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

inline unsigned short free_port() {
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

// One WebDriver request, waiting at most `seconds` for the answer; the reply's JSON body ({"value": ...}),
// or an empty object when none came.
inline nlohmann::json webdriver(unsigned short port, const std::string& method, const std::string& path,
                                const nlohmann::json& body = nullptr, int seconds = 120) {
  std::string payload = body.is_null() ? "" : body.dump();
  std::string text =
      raw_http(port,
               method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                   "\r\nConnection: close\r\n\r\n" + payload,
               seconds);
  auto start = text.find("\r\n\r\n");
  if (start == std::string::npos) return nlohmann::json::object();
  auto reply = nlohmann::json::parse(text.substr(start + 4), nullptr, false);
  return reply.is_discarded() ? nlohmann::json::object() : reply;
}

// A driver with one session on the application; the driver and the application end with it. The
// application inherits this process's environment as it is when the session starts, and gets `files`
// after "--automation" on its command line.
class WebDriverSession {
 public:
  explicit WebDriverSession(const std::filesystem::path& log_stem, const std::vector<std::string>& files = {})
      : port_(free_port()), driver_({kWebDriver, "--port=" + std::to_string(port_)}, log_stem) {
    if (!eventually([&] { return accepts(port_); })) return;
    nlohmann::json args = {"--automation"};
    for (const auto& file : files) args.push_back(file);
    nlohmann::json options = {{"binary", PLENATRIX_BINARY}, {"args", args}};
    created_ = webdriver(port_, "POST", "/session",
                         {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}});
    if (created_.contains("value") && created_["value"].contains("sessionId"))
      session_ = "/session/" + created_["value"]["sessionId"].get<std::string>();
    application_ = driver_child_pid(driver_.pid());
  }
  ~WebDriverSession() {
    if (!session_.empty()) webdriver(port_, "DELETE", session_);
    // Whether or not the driver ends the application it started, it must not outlive the test.
    if (application_ > 0) ::kill(application_, SIGKILL);
  }

  bool started() const { return !session_.empty() && application_ > 0; }
  const nlohmann::json& created() const { return created_; }
  pid_t application() const { return application_; }
  pid_t driver_pid() const { return driver_.pid(); }
  std::string driver_log() const { return driver_.err(); }

  // A request on the session: `path` follows "/session/<id>".
  nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr) {
    return webdriver(port_, method, session_ + path, body);
  }
  // The value a script returns (`arguments` holds `args`).
  nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) {
    return request("POST", "/execute/sync", {{"script", script}, {"args", args}})["value"];
  }
  // The value an asynchronous script hands to its last argument, the completion callback.
  nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array()) {
    return request("POST", "/execute/async", {{"script", script}, {"args", args}})["value"];
  }
  // The element reference of the first match of a CSS selector, "" when none.
  std::string find(const std::string& css) {
    nlohmann::json found = request("POST", "/element", {{"using", "css selector"}, {"value", css}});
    return found["value"].is_object() && found["value"].contains(kWebElement)
               ? found["value"][kWebElement].get<std::string>()
               : "";
  }
  // A user's click on the element (a real pointer event, so it counts as a user gesture), retried
  // until the element is there and takes it.
  bool click(const std::string& css, double seconds = 120) {
    return eventually(
        [&] {
          std::string id = find(css);
          if (id.empty()) return false;
          nlohmann::json clicked = request("POST", "/element/" + id + "/click", nlohmann::json::object());
          return clicked.contains("value") && clicked["value"].is_null();
        },
        seconds);
  }

 private:
  unsigned short port_;
  ChildProcess driver_;
  nlohmann::json created_;
  std::string session_;
  pid_t application_ = 0;
};

}  // namespace plenatrix::testing

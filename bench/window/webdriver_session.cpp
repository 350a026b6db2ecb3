// A WebKitWebDriver session on any window program, through the WebDriver requests the window tests use.
#include "bench/window/webdriver_session.h"

#include <stdexcept>

#include "tests/platform/webdriver_session.h"

namespace plenatrix::bench {

using nlohmann::json;
using testing::driver_child_pid;
using testing::free_port;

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
  // A script of the benchmark may run for minutes.
  return testing::webdriver(port_, method, path, body, 300);
}

}  // namespace plenatrix::bench

// A WebKitWebDriver session on a window program: the driver starts the program, scripts run in its page.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace plenatrix::testing {
class ChildProcess;
}

namespace plenatrix::bench {

class WebDriverSession {
 public:
  // Starts /usr/bin/WebKitWebDriver on a free loopback port and has it start `binary` with `args`
  // (webkitgtk:browserOptions). Throws when the driver or the session does not come up.
  WebDriverSession(const std::string& binary, const std::vector<std::string>& args,
                   const std::filesystem::path& log_stem);
  ~WebDriverSession();  // closes the session, ends the program and the driver

  // Runs `script` as the body of an asynchronous WebDriver script (its last argument is the callback);
  // the value the script hands back.
  nlohmann::json execute_async(const std::string& script, double timeout_seconds);
  // Runs `script` as the body of a synchronous WebDriver script; its return value.
  nlohmann::json execute(const std::string& script);

 private:
  nlohmann::json request(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

  unsigned short port_ = 0;
  std::unique_ptr<testing::ChildProcess> driver_;
  std::string session_;  // "/session/<id>"
  pid_t application_ = 0;
};

}  // namespace plenatrix::bench

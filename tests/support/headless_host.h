// A `plenatrix --headless` process for one test: started in the current environment, its UI line read.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace plenatrix::testing {

class HeadlessHost {
 public:
  explicit HeadlessHost(std::vector<std::string> extra_args = {});
  ~HeadlessHost();  // ends the process

  unsigned short port() const { return port_; }
  const std::string& token() const { return token_; }
  const std::string& ui_line() const { return ui_line_; }
  pid_t pid() const { return pid_; }
  // Everything the host wrote to standard error so far.
  std::string stderr_text() const;
  // Waits up to `seconds` for the process to end and reaps it: its wait status, or nothing while it runs.
  std::optional<int> wait_exit(double seconds = 60);
  // Further standard-output lines, waiting up to `seconds` for the next one ("" on timeout).
  std::string next_stdout_line(double seconds = 5);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string err_path_;
  std::string pending_;
  std::string ui_line_;
  std::string token_;
  unsigned short port_ = 0;
};

// One invocation through the host's page listener: the JSON envelope it answers ({"ok": …} or {"error": …}),
// or the string "no answer" when the host closed the connection without one (it ended meanwhile).
nlohmann::json invoke_host(unsigned short port, const std::string& token, const std::string& command,
                           const nlohmann::json& args = nlohmann::json::object(), int patience = 20);
inline nlohmann::json invoke_host(const HeadlessHost& host, const std::string& command,
                                  const nlohmann::json& args = nlohmann::json::object(), int patience = 20) {
  return invoke_host(host.port(), host.token(), command, args, patience);
}

// One HTTP exchange on loopback: sends `request` bytes as they are, returns everything read until close
// ("" when nothing answers). Gives up when no byte arrives for `patience` seconds.
std::string raw_http(unsigned short port, const std::string& request, int patience = 20);

}  // namespace plenatrix::testing

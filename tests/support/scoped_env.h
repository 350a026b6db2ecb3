// Environment variables set for one scope and put back afterwards, also when a check ends the test early.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plenatrix::testing {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(std::string name, const std::string& value) { set(std::move(name), value); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
      else ::unsetenv(it->first.c_str());
    }
  }

  void set(std::string name, const std::string& value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(std::move(name), old ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(saved_.back().first.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace plenatrix::testing

// The tests' one way to start a process: where its standard streams go, and its environment.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace plenatrix::testing {

// Where one standard stream of the child goes.
struct StreamTo {
  enum class Kind { null, inherit, file, descriptor };
  Kind kind = Kind::null;
  std::filesystem::path path;  // file: created or truncated, mode 0644
  int fd = -1;                 // descriptor: one of the test's (a pipe's end), duplicated onto the stream

  static StreamTo null() { return {}; }
  static StreamTo inherit() { return {Kind::inherit, {}, -1}; }
  static StreamTo file(std::filesystem::path path) { return {Kind::file, std::move(path), -1}; }
  static StreamTo descriptor(int fd) { return {Kind::descriptor, {}, fd}; }
};

struct SpawnOptions {
  StreamTo in = StreamTo::null();
  StreamTo out = StreamTo::null();
  StreamTo err = StreamTo::null();
  // The whole environment as NAME=VALUE; the test's own when not given.
  std::optional<std::vector<std::string>> env = std::nullopt;
};

// Starts `args` (a bare `args[0]` is looked up on the search path) and returns its process id, or -1 when
// it could not be started.
pid_t spawn_process(const std::vector<std::string>& args, const SpawnOptions& options = {});

// Started in the background with every standard stream on /dev/null.
inline pid_t spawn_quietly(const std::vector<std::string>& args) { return spawn_process(args); }

// The test's environment with `extra` added (an entry of the same name is replaced).
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra);

// The id of a process that has ended: a child that exits at once, reaped.
pid_t ended_pid();

}  // namespace plenatrix::testing

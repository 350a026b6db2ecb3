// Starting processes for the tests with posix_spawn.
#include "tests/support/spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Turns a description of arguments, standard streams and environment into a posix_spawn call. Each
// stream becomes a file action carried out in the child, so the test's own streams stay as they
// are. The returned process id belongs to the caller, who has to reap it.
extern char** environ;

namespace plenatrix::testing {
namespace {

void add_stream(posix_spawn_file_actions_t& actions, int target, const StreamTo& to) {
  switch (to.kind) {
    case StreamTo::Kind::null:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
      break;
    case StreamTo::Kind::inherit:
      break;
    case StreamTo::Kind::file:
      posix_spawn_file_actions_addopen(&actions, target, to.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      break;
    case StreamTo::Kind::descriptor:
      // The child gets a duplicate; the test still owns its descriptor and closes it itself.
      posix_spawn_file_actions_adddup2(&actions, to.fd, target);
      break;
  }
}

}  // namespace

pid_t spawn_process(const std::vector<std::string>& args, const SpawnOptions& options) {
  if (args.empty()) return -1;
  std::vector<std::string> copy = args;
  // posix_spawnp wants writable char pointers; these point into `copy`, which must stay unchanged
  // until the call is done.
  std::vector<char*> argv;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_copy;
  std::vector<char*> envp;
  // A given but empty list starts the child with no variables at all, unlike no list, which passes
  // on the test's own.
  if (options.env) {
    env_copy = *options.env;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  add_stream(actions, 0, options.in);
  add_stream(actions, 1, options.out);
  add_stream(actions, 2, options.err);
  pid_t pid = -1;
  // The result is an error number, with 0 for success; errno is not used.
  int rc = ::posix_spawnp(&pid, copy[0].c_str(), &actions, nullptr, argv.data(), options.env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The "=" is part of the comparison, so replacing PATH drops "PATH=/bin" but keeps
    // "PATH_EXTRA=1".
    for (const auto& [name, value] : extra) replaced = replaced || entry.rfind(name + "=", 0) == 0;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

pid_t ended_pid() {
  pid_t child = ::fork();
  // _exit skips the exit handlers and stdio buffers copied from the test process.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

}  // namespace plenatrix::testing

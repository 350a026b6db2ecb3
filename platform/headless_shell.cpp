// The desktop shell of `--headless` and `call`: no window, no dialogs, no clipboard.
#include <linux/close_range.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/desktop_shell.h"
#include "core/diagnostics.h"
#include "platform/headless_shell.h"

namespace plenatrix {
namespace {

// Gives the host a shell whose desktop operations do nothing, and keeps the argument list only so
// that a restart can hand it to the process's own executable.
class HeadlessShell final : public DesktopShell {
 public:
  explicit HeadlessShell(std::vector<std::string> argv) : argv_(std::move(argv)) {}
  bool has_desktop() const override { return false; }
  void choose(DialogKind kind, std::function<void(nlohmann::json)> done) override {
    // The answer arrives before choose returns: an empty array where several files could be
    // picked, null for every other kind.
    done(kind == DialogKind::ManyFiles ? nlohmann::json::array() : nlohmann::json(nullptr));
  }
  void reveal(const std::filesystem::path&) override {}
  void offer_files(const std::vector<std::filesystem::path>&) override {}
  void open_url(const std::string&) override {}
  [[noreturn]] void restart() override { restart_process(argv_); }

 private:
  std::vector<std::string> argv_;
};

}  // namespace

std::unique_ptr<DesktopShell> make_headless_shell(std::vector<std::string> argv) {
  return std::make_unique<HeadlessShell>(std::move(argv));
}

void restart_process(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  std::vector<std::string> copy = argv;
  // The pointers lead into copy's strings, so copy must stay unchanged until execv.
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // Neither execv nor _Exit flushes stdio, so output still buffered here would be lost.
  std::fflush(nullptr);
  // Listening sockets and pipes must not live on in the new image.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv("/proc/self/exe", args.data());
  diagnostic("restart failed; exiting");
  std::_Exit(0);
}

}  // namespace plenatrix

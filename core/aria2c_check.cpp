// Provides aria2c before yt-dlp runs, when the tool folder lacks it.
#include "core/aria2c_check.h"

#include <filesystem>
#include <utility>

#include "core/tool_runner.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {
Aria2cProvider& provider() {
  static Aria2cProvider registered;
  return registered;
}
}  // namespace

void set_aria2c_provider(Aria2cProvider fetch) { provider() = std::move(fetch); }

bool aria2c_present() {
  std::error_code ec;
  return fs::exists(fs::symlink_status(tool_file("aria2c"), ec));
}

boost::asio::awaitable<void> provide_aria2c_if_missing() {
  if (aria2c_present() || !provider()) co_return;
  Status ignored = co_await provider()();
  (void)ignored;
}

}  // namespace plenatrix

// Provides aria2c before yt-dlp runs, when the tool folder lacks it.
#include "single_convert/aria2c_check.h"

#include <filesystem>

#include "app/tool_runner.h"
#include "options/tool_provisioning.h"

namespace plenatrix {
namespace fs = std::filesystem;

bool aria2c_present() {
  std::error_code ec;
  return fs::exists(fs::symlink_status(tool_file("aria2c"), ec));
}

boost::asio::awaitable<void> provide_aria2c_if_missing() {
  if (aria2c_present()) co_return;
  Status ignored = co_await ensure_aria2c();
  (void)ignored;
}

}  // namespace plenatrix

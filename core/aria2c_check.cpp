// Provides aria2c before yt-dlp runs, when the tool folder lacks it.
#include "core/aria2c_check.h"

#include <filesystem>

#include "core/tool_runner.h"

namespace plenatrix {
namespace fs = std::filesystem;

bool aria2c_present() {
  std::error_code ec;
  return fs::exists(fs::symlink_status(tool_file("aria2c"), ec));
}

boost::asio::awaitable<void> provide_aria2c_if_missing(const WorkRegistry& work) {
  if (aria2c_present()) co_return;
  auto provider = work.aria2c_provider();
  if (!provider) co_return;
  Status ignored = co_await provider();
  (void)ignored;
}

}  // namespace plenatrix

// The two commands through which the page reads and changes the download folder.
#include "app/app_commands.h"
#include "core/folders.h"
#include "core/text.h"

namespace plenatrix {

boost::asio::awaitable<Reply> get_config_download_dir(const Args&, HostContext&) {
  auto folder = read_custom_download_dir();
  if (!folder) co_return nlohmann::json(nullptr);
  co_return nlohmann::json(path_to_string(*folder));
}

boost::asio::awaitable<Reply> set_custom_download_dir(const Args& args, HostContext&) {
  auto written = write_custom_download_dir(args.optional_string("path"));
  if (!written) co_return written.failure();
  co_return nlohmann::json(nullptr);
}

}  // namespace plenatrix

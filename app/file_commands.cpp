// Testing whether an output name is taken, and deleting a temporary file the page asked for.
#include <filesystem>

#include "app/app_commands.h"
#include "app/folders.h"
#include "app/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

boost::asio::awaitable<Reply> check_file_exists(const Args& args, HostContext&) {
  std::string name = trim(args.string("customName")) + "." + trim(args.string("customFormat"));
  std::error_code ec;
  co_return nlohmann::json(fs::exists(download_folder() / name, ec));
}

Reply delete_temp_file(const Args& args, HostContext&) {
  fs::path path(args.string("path"));
  std::error_code ec;
  // Only files are deleted; a folder, or anything that fails, is left as it is.
  if (fs::exists(fs::symlink_status(path, ec)) && !fs::is_directory(fs::symlink_status(path, ec)))
    fs::remove(path, ec);
  return nlohmann::json(nullptr);
}

}  // namespace plenatrix

// Testing whether an output name is taken, and deleting a temporary media file the page asked for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/app_commands.h"
#include "core/file_names.h"
#include "core/folders.h"
#include "core/text.h"
#include "single_convert/work_folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

boost::asio::awaitable<Reply> check_file_exists(const Args& args, HostContext&) {
  const std::string base = trim(args.string("customName"));
  const std::string format = trim(args.string("customFormat"));
  for (const auto& part : {base, format})
    if (auto checked = check_file_name(part); !checked) co_return checked.failure();
  const std::string name = base + "." + format;
  std::error_code ec;
  co_return nlohmann::json(fs::exists(download_folder() / name, ec));
}

namespace {

// Removes `name` from `folder` when it is a regular file there. The folder is opened without following a
// link in its last step and the entry is examined and removed through it, so that a link planted in place
// of the file is never followed.
void remove_regular_file_in(const fs::path& folder, const fs::path& name) {
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  struct stat entry {};
  if (::fstatat(dir, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode))
    ::unlinkat(dir, name.c_str(), 0);
  ::close(dir);
}

}  // namespace

// The page deletes only the temporary media files the download command made for it, which lie directly in the
// temporary work folder. Anything else (a file elsewhere, a ".." escape, a folder, a FIFO, a symbolic link,
// even one inside the folder) is left as it is; the reply is null either way.
Reply delete_temp_file(const Args& args, HostContext&) {
  fs::path path(args.string("path"));
  fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return nlohmann::json(nullptr);
  std::error_code ec;
  fs::path folder = fs::canonical(temp_work_folder(), ec);
  if (ec) return nlohmann::json(nullptr);
  fs::path parent = fs::canonical(fs::absolute(path, ec).parent_path(), ec);
  if (ec || parent != folder) return nlohmann::json(nullptr);
  remove_regular_file_in(folder, name);
  return nlohmann::json(nullptr);
}

}  // namespace plenatrix

// Folder rules of the host on Linux: XDG data and download folders, config.json.
#include "core/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/config_file.h"
#include "core/file_io.h"
#include "core/text.h"

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Only a starting point for data_folder(), which takes this folder's parent, so the identifier
// itself does not show up in the usual data path.
constexpr const char* kBundleIdentifier = "com.brindlewick.plenatrix";

// An unset, an empty and a relative value all count as absent, so callers go on to their fallback
// and no result depends on the working folder.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

// The roaming application-data folder: $XDG_DATA_HOME, else ~/.local/share.
std::optional<fs::path> roaming_data_folder() {
  if (auto xdg = absolute_env("XDG_DATA_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> config_home_folder() {
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
  if (auto home = home_folder()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> home_folder() {
  if (auto home = absolute_env("HOME")) return home;
  struct passwd pwd {};
  struct passwd* found = nullptr;
  char buffer[4096];
  // The entry's strings live in the local buffer, so the path is copied out before returning. An
  // entry too large for 4096 bytes makes the call fail and gives no home folder, as does an empty
  // pw_dir.
  if (getpwuid_r(getuid(), &pwd, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

// The first line with a usable value wins; an unusable one is passed over and the search goes on.
// A missing user-dirs.dirs ends the loop at once and leads to the fallback.
std::optional<fs::path> downloads_known_folder() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  if (auto config = config_home_folder()) {
    std::ifstream dirs(*config / "user-dirs.dirs");
    std::string line;
    while (std::getline(dirs, line)) {
      const std::string key = "XDG_DOWNLOAD_DIR=";
      auto text = trim(line);
      if (text.rfind(key, 0) != 0) continue;
      std::string value = text.substr(key.size());
      // The length test keeps a lone quote character from being taken for both the opening and the
      // closing one.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // With home /home/u, "$HOME/Files" becomes "/home/u" + "/Files". The strings are joined
      // directly because the path operator "/" would let the absolute "/Files" replace the home
      // folder.
      if (value.rfind("$HOME", 0) == 0) return fs::path(home->native() + value.substr(5));
      if (!value.empty() && value.front() == '/') return fs::path(value);
    }
  }
  return *home / "Downloads";
}

fs::path data_folder() {
  auto roaming = roaming_data_folder();
  if (!roaming) return fs::temp_directory_path();
  fs::path per_app = *roaming / kBundleIdentifier;
  if (!per_app.has_parent_path() || per_app.parent_path() == per_app) return per_app;
  fs::path folder = per_app.parent_path() / "Brindlewick" / "Vantorix";
  std::error_code ignored;
  // A failed creation is not reported here: the path is returned anyway, and the first use of the
  // folder meets the error.
  fs::create_directories(folder, ignored);
  return folder;
}

fs::path tool_folder() {
  fs::path folder = data_folder() / "utils";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

std::optional<fs::path> read_custom_download_dir() {
  auto member = read_config_value("custom_download_dir");
  if (!member.is_string()) return std::nullopt;
  const auto& stored = member.get_ref<const std::string&>();
  if (trim(stored).empty()) return std::nullopt;
  fs::path folder(stored);
  std::error_code ec;
  // A relative folder (a hand-edited config.json) would depend on the working folder: not usable.
  if (!folder.is_absolute() || !fs::is_directory(folder, ec)) return std::nullopt;
  return folder;
}

fs::path download_folder() {
  if (auto custom = read_custom_download_dir()) return *custom;
  if (auto downloads = downloads_known_folder()) return *downloads;
  return fs::temp_directory_path();
}

fs::path prepared_download_folder() {
  fs::path folder = download_folder();
  std::error_code ec;
  if (fs::exists(folder, ec)) return folder;
  // Each missing folder on the way is made rwxr-xr-x, whatever the process's file mode mask.
  std::vector<fs::path> missing;
  // Walks upwards from the wanted folder, so the list runs from deepest to shallowest: for /a/b/c
  // with only /a present it holds /a/b/c, then /a/b.
  for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing.push_back(at);
    // The root is its own parent, so without this stop the walk could go on for ever.
    if (at == at.parent_path()) break;
  }
  const auto mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                    fs::perms::others_exec;
  // Reversed, so that each parent exists before its child is made. The first failure ends the
  // loop, since nothing deeper could be created.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (!fs::create_directory(*it, ec) || ec) break;
    // Creation alone is subject to the mask: with 077 the new folder would be 0700 until this call
    // sets 0755.
    fs::permissions(*it, mode, ec);
  }
  return folder;
}

Status check_download_folder(std::string_view text) {
  fs::path folder(text);
  if (!folder.is_absolute())
    return fail(ErrorCode::InvalidArgument, "The download folder must be an absolute path: {}", quoted_input(text));
  std::error_code ec;
  // With the error code, a missing or unreachable path gives false instead of an exception.
  if (!fs::is_directory(folder, ec)) return fail(ErrorCode::InvalidArgument, "Not a folder: {}", quoted_input(text));
  return Done{};
}

Status write_custom_download_dir(const std::optional<std::string>& path) {
  if (path && !trim(*path).empty())
    if (auto usable = check_download_folder(*path); !usable) return usable;
  // A text of only white space is stored as it is; read_custom_download_dir() treats it like null,
  // which is what clears the choice.
  return write_config_value("custom_download_dir", path ? nlohmann::json(*path) : nlohmann::json(nullptr));
}

}  // namespace plenatrix

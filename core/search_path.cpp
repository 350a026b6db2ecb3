// Finding an executable by name in the folders of PATH.
#include "core/search_path.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace plenatrix {
namespace fs = std::filesystem;

namespace {

// Both paths are resolved through symbolic links first, so a link elsewhere that leads to a file
// directly in `folder` counts as inside. Files in its subfolders don't. If either path can't be
// resolved, the answer is false and the candidate stays eligible.
bool inside(const fs::path& entry, const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  auto real_entry = fs::weakly_canonical(entry, ec);
  if (ec) return false;
  auto real_folder = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  return real_entry.parent_path() == real_folder;
}

}  // namespace

std::optional<fs::path> find_on_search_path(std::string_view name, const fs::path& excluded) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest = path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // Empty and relative entries are passed over, so the result doesn't depend on the current
    // directory.
    if (!dir.empty() && dir.front() == '/') {
      fs::path candidate = fs::path(dir) / std::string(name);
      std::error_code ec;
      // With `ec` given, a missing or unreadable candidate is simply false and the search goes on
      // instead of throwing.
      if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0 && !inside(candidate, excluded))
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

}  // namespace plenatrix

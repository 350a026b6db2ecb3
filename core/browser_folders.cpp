// Looking for the browsers' profile folders in the user's home, where yt-dlp's cookie reader looks.
#include "core/browser_folders.h"

#include <system_error>

#include "core/engine.h"
#include "core/folders.h"

namespace plenatrix {
namespace fs = std::filesystem;

// Matching is exact and case-sensitive. Firefox is handled apart because its folders hang from the
// home folder itself, so the configuration folder plays no part in its result.
std::vector<fs::path> browser_profile_folders(std::string_view browser) {
  if (browser == "firefox") {
    auto home = home_folder();
    if (!home) return {};
    return {*home / ".mozilla" / "firefox", *home / "snap" / "firefox" / "common" / ".mozilla" / "firefox",
            *home / ".var" / "app" / "org.mozilla.firefox" / ".mozilla" / "firefox"};
  }
  struct ChromiumFolder {
    std::string_view browser;
    std::string_view folder;  // under the configuration folder
  };
  static constexpr ChromiumFolder kChromiumFolders[] = {
      {"chromium", "chromium"},   {"chrome", "google-chrome"}, {"brave", "BraveSoftware/Brave-Browser"},
      {"edge", "microsoft-edge"}, {"opera", "opera"},          {"vivaldi", "vivaldi"},
  };
  for (const auto& entry : kChromiumFolders) {
    if (entry.browser != browser) continue;
    auto config = config_home_folder();
    if (!config) return {};
    // A table entry may hold a slash, which the path join turns into two levels: with ~/.config,
    // "brave" gives ~/.config/BraveSoftware/Brave-Browser.
    return {*config / entry.folder};
  }
  return {};
}

std::vector<std::string> cookie_browsers_found() {
  std::vector<std::string> found;
  for (std::string_view browser : cookie_browsers()) {
    for (const auto& folder : browser_profile_folders(browser)) {
      // The error code overload keeps a folder that cannot be examined from throwing; it counts as
      // not found.
      std::error_code ec;
      if (fs::is_directory(folder, ec)) {
        found.emplace_back(browser);
        // One existing folder is enough; without the break, a Firefox present both in ~/.mozilla
        // and as a snap would be listed twice.
        break;
      }
    }
  }
  return found;
}

}  // namespace plenatrix

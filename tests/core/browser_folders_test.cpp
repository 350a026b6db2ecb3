// The browsers found on this machine: a fake home holding some of the profile folders yt-dlp looks in, and the
// names the lookup gives for it.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/browser_folders.h"
#include "core/engine.h"
#include "core/file_io.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;
using Strings = std::vector<std::string>;

// Each row gets a fresh home, so nothing made for one row can be found in the next. The whole list
// is compared, so an extra browser or a wrong order fails as surely as a missing one.
TEST(BrowserFolders, FoundAreTheBrowsersWhoseProfileFolderExists) {
  struct Case {
    std::string name;
    Strings folders;  // made under the home; "@config/…" under a configuration folder outside it
    Strings files;    // made as plain files, which are no profile folders
    bool config_elsewhere = false;
    Strings found;
  };
  // The parent rows expect nothing: ".mozilla" without "firefox" below it is no profile folder. In
  // the last row XDG_CONFIG_HOME takes the place of the home's .config instead of adding to it, so
  // chromium is missed and only edge is found.
  const std::vector<Case> cases = {
      {"nothing", {}, {}, false, {}},
      {"firefox of the distribution", {".mozilla/firefox"}, {}, false, {"firefox"}},
      {"firefox snap", {"snap/firefox/common/.mozilla/firefox"}, {}, false, {"firefox"}},
      {"firefox flatpak", {".var/app/org.mozilla.firefox/.mozilla/firefox"}, {}, false, {"firefox"}},
      {"firefox's parent only", {".mozilla", "snap/firefox"}, {}, false, {}},
      {"every chromium-based one",
       {".config/chromium", ".config/google-chrome", ".config/BraveSoftware/Brave-Browser", ".config/microsoft-edge",
        ".config/opera", ".config/vivaldi"},
       {},
       false,
       {"chromium", "chrome", "brave", "edge", "opera", "vivaldi"}},
      {"in the table's order",
       {".config/vivaldi", ".mozilla/firefox", ".config/google-chrome"},
       {},
       false,
       {"firefox", "chrome", "vivaldi"}},
      {"brave's vendor folder only", {".config/BraveSoftware"}, {}, false, {}},
      {"a file at the name", {}, {".config/chromium", ".mozilla/firefox"}, false, {}},
      {"the configuration folder is XDG_CONFIG_HOME",
       {".config/chromium", "@config/microsoft-edge"},
       {},
       true,
       {"edge"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestHome home;
    const fs::path user = home.root() / "home";
    const fs::path elsewhere = home.root() / "elsewhere-config";
    fs::create_directories(elsewhere);
    // The optional keeps the object alive until the lookup below; one declared inside the if would
    // be destroyed at the end of that statement.
    std::optional<testing::ScopedEnv> config;
    if (c.config_elsewhere) config.emplace("XDG_CONFIG_HOME", elsewhere.string());
    // "@config/" is eight characters long, so "@config/microsoft-edge" becomes elsewhere /
    // "microsoft-edge". A slash left in front would make the name absolute, and the path operator
    // would then drop the folder before it.
    auto place = [&](const std::string& name) {
      return name.starts_with("@config/") ? elsewhere / name.substr(8) : user / name;
    };
    for (const auto& folder : c.folders) fs::create_directories(place(folder));
    for (const auto& file : c.files) {
      fs::create_directories(place(file).parent_path());
      ASSERT_TRUE(write_file_whole(place(file), "").ok());
    }
    EXPECT_EQ(cookie_browsers_found(), c.found);
  }
}

TEST(BrowserFolders, EveryCookieBrowserHasItsFoldersAndALinkedFolderCounts) {
  TestHome home;
  for (std::string_view browser : cookie_browsers()) EXPECT_FALSE(browser_profile_folders(browser).empty()) << browser;
  EXPECT_TRUE(browser_profile_folders("safari").empty());
  EXPECT_EQ(browser_profile_folders("chrome"),
            std::vector<fs::path>{home.root() / "home" / ".config" / "google-chrome"});

  // A profile folder kept elsewhere and linked into place is found; a dangling link is not.
  const fs::path real = home.root() / "profiles" / "firefox";
  fs::create_directories(real);
  fs::create_directories(home.root() / "home" / ".mozilla");
  fs::create_symlink(real, home.root() / "home" / ".mozilla" / "firefox");
  fs::create_directories(home.root() / "home" / ".config");
  // Creating a link does not need its target, so this succeeds although "missing" is never made. A
  // lookup that tested the link itself, not what it leads to, would report opera below.
  fs::create_symlink(home.root() / "missing", home.root() / "home" / ".config" / "opera");
  EXPECT_EQ(cookie_browsers_found(), Strings{"firefox"});
}

}  // namespace
}  // namespace plenatrix

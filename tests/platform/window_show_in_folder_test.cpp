// "Show in folder" in the real window on a desktop with neither a file manager (the private session bus has no
// org.freedesktop.FileManager1) nor a default handler of folders: the page's error line says so, with the
// folder, in the page's language, instead of nothing happening.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fstream>

#include "core/texts.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/webdriver_session.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

std::string filled(std::string text, const std::string& value) {
  auto slot = text.find("{}");
  if (slot != std::string::npos) text.replace(slot, 2, value);
  return text;
}

TEST(WindowShowInFolder, WithoutAFileManagerOrAFolderHandlerTheErrorLineSaysWhy) {
  if (!fs::exists(kWebDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
  GAppInfo* system_handler = g_app_info_get_default_for_type("inode/directory", FALSE);
  if (system_handler) {
    g_object_unref(system_handler);
    GTEST_SKIP() << "this system has a default handler of folders";
  }
  TestHome home;
  ScopedEnv env;
  env.set("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9");
  env.set("PLENATRIX_API_HOST", "http://127.0.0.1:9");
  const fs::path file = home.downloads() / "song one.mp3";
  std::ofstream(file) << "x";
  fs::create_directories(home.data_folder());
  std::ofstream(home.data_folder() / "history.json") << json::array({{{"id", "job-1"},
                                                                      {"title", "Song one"},
                                                                      {"path", file.string()},
                                                                      {"source", "/media/song one.wav"},
                                                                      {"kind", "convert"},
                                                                      {"outcome", "done"},
                                                                      {"at", "2027-01-04T20:00:00Z"}}})
                                                            .dump();

  WebDriverSession driver(home.root() / "driver");
  ASSERT_TRUE(driver.started()) << driver.created().dump() << driver.driver_log();
  ASSERT_TRUE(eventually([&] { return driver.execute("return !!document.querySelector('.tab-bar')") == true; }, 120));
  ASSERT_TRUE(driver.click("#recentBtn"));
  ASSERT_TRUE(driver.click(".recent-show:not([disabled])"));
  const auto error_line = [&] {
    json text =
        driver.execute("const line = document.querySelector('#errorLine'); return line ? line.textContent : ''");
    return text.is_string() ? text.get<std::string>() : std::string();
  };
  const std::string folder = home.downloads().string();
  EXPECT_TRUE(eventually([&] { return error_line() == "Error: No file manager could show the folder: " + folder; }, 30))
      << error_line();

  // In Russian, the same failure in Russian, with the folder's real path.
  driver.execute(
      "const menu = document.querySelector('#languageSelect'); menu.value = 'ru';"
      "menu.dispatchEvent(new Event('change', {bubbles: true})); return null");
  const std::string russian = filled(std::string(catalogue_text("ru", "errorLine")),
                                     filled(std::string(catalogue_text("ru", "hostNoFileManager")), folder));
  EXPECT_TRUE(eventually([&] { return error_line() == russian; }, 30)) << error_line();
}

}  // namespace
}  // namespace plenatrix::testing

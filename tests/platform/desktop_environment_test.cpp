// The environment of every desktop test in this binary: a temporary home (GLib keeps the first folders
// it sees), a private session bus, the X11 backend without portals, and GTK initialised on this thread.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/desktop_probe.h"

namespace plenatrix::testing {
namespace {

class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TestHome>();
    // GLib settles on this home's data and configuration folders now, before a test's own home could be the
    // first it sees (and then be removed under it); GIO watches them for the default handlers a test writes.
    std::filesystem::create_directories(home_->root() / "home" / ".local" / "share" / "applications");
    (void)g_get_user_data_dir();
    (void)g_get_user_config_dir();
    bus_ = std::make_unique<SessionBus>(home_->root() / "bus");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("GTK_USE_PORTAL", "0", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
        << "the desktop tests need an X display (make test runs them under xvfb-run)";
  }
  void TearDown() override {
    bus_.reset();
    home_.reset();
  }

 private:
  std::unique_ptr<TestHome> home_;
  std::unique_ptr<SessionBus> bus_;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

}  // namespace
}  // namespace plenatrix::testing

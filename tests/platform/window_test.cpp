// The desktop application seen from outside under Xvfb: its window, close handling, tray menu over D-Bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "core/file_io.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include <X11/extensions/XTest.h>

#include "tests/platform/desktop_probe.h"
#include "tests/platform/session_services.h"

namespace plenatrix::testing {
namespace {

namespace fs = std::filesystem;

// Used both to reach the tray item and to recognise it: tray_owner accepts a connection only if an
// object at this path answers.
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/plenatrix";

// A file that cannot be opened yields an empty string instead of an error, so a caller can poll it
// until text appears.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Makes one blocking call on the session bus, waiting 10000 ms at most. The caller owns the reply
// and must unref it; a failed call returns null. A floating `args`, as g_variant_new makes it, is
// consumed by the call, so callers build it in place and never free it.
GVariant* call(const std::string& name, const std::string& path, const char* interface, const char* method,
               GVariant* args, std::string* error_text = nullptr) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  // The message belongs to the error object, so it is copied out before g_clear_error frees it.
  if (error && error_text) *error_text = error->message;
  g_clear_error(&error);
  g_object_unref(bus);
  return reply;
}

// The bus name under which process `pid` exports its tray item ("" while there is none).
std::string tray_owner(pid_t pid) {
  GVariant* names = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", nullptr);
  if (names == nullptr) return "";
  std::string owner;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  // "as" allocates the iterator, hence the g_variant_iter_free after the loop.
  g_variant_get(names, "(as)", &iter);
  // "&s" borrows each name from `names`, which therefore stays referenced until the match has been
  // copied into `owner`. The first match ends the loop.
  while (owner.empty() && g_variant_iter_next(iter, "&s", &name)) {
    // Unique connection names start with ':'. A well-known name only stands for one of those
    // connections, so asking it too would repeat the work.
    if (name[0] != ':') continue;
    // A connection can vanish between the listing and this question. The reply is then null,
    // `found` stays 0 and the name is passed over like one of another process.
    GVariant* id = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                        "GetConnectionUnixProcessID", g_variant_new("(s)", name));
    guint32 found = 0;
    if (id) {
      g_variant_get(id, "(u)", &found);
      g_variant_unref(id);
    }
    // The process id alone is not enough, because one process may hold several connections. The
    // Menu property read next picks the one that exports the tray item.
    if (found != static_cast<guint32>(pid)) continue;
    GVariant* menu = call(name, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
    if (menu) {
      owner = name;
      g_variant_unref(menu);
    }
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return owner;
}

// Needs an owner that tray_owner has found: it reads the same Menu property that served there as
// the probe, this time for its value. The path is copied into a std::string before the variant
// that holds it is released.
std::string menu_path(const std::string& owner) {
  GVariant* reply = call(owner, kItemPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string path = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(reply);
  return path;
}

// The top-level menu entries as (id, label), in order.
std::vector<std::pair<int, std::string>> menu_items(const std::string& owner, const std::string& path) {
  // An empty name list asks for all properties. In the call below, 0 is the root entry and -1 sets
  // no limit on depth.
  const gchar* no_properties[] = {nullptr};
  GVariant* reply =
      call(owner, path, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_properties));
  std::vector<std::pair<int, std::string>> items;
  if (reply == nullptr) return items;
  // The reply is (revision, layout), and the layout is (id, properties, children), so child 1 and
  // then its child 2 lead to the top-level entries.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    // The children are an array of variants, so each one is a box that has to be opened before its
    // id (child 0) and properties (child 1) can be read.
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    properties = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    bool visible = true;
    g_variant_lookup(properties, "visible", "b", &visible);
    // `label` points into `properties`, so emplace_back must copy it before the unref below. An
    // entry without a label, such as a separator, is kept with an empty text and still counts
    // towards the size of the result.
    if (visible && g_variant_lookup(properties, "label", "&s", &label)) items.emplace_back(id, label);
    else if (visible) items.emplace_back(id, "");
    g_variant_unref(properties);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  return items;
}

// Sends the menu event a tray host sends for a click, with a dummy data value and timestamp 0. A
// missing reply is ignored; callers judge the click by its effect, the window's state or the exit
// code.
void click(const std::string& owner, const std::string& path, int id) {
  GVariant* reply = call(owner, path, "com.canonical.dbusmenu", "Event",
                         g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
  if (reply) g_variant_unref(reply);
}

// The same call serves both directions: the tray test expects it to hide a shown window and to
// show a hidden one. The two zeros are the screen coordinates of the activation.
void secondary_activate(const std::string& owner) {
  GVariant* reply =
      call(owner, kItemPath, "org.kde.StatusNotifierItem", "SecondaryActivate", g_variant_new("(ii)", 0, 0));
  if (reply) g_variant_unref(reply);
}

// Starts a fresh application for each test. The members are built before SetUp runs, so the ports
// are taken and the home exists when the process starts. They are destroyed in reverse order, so
// the process handle goes before the X connection, the home and the ports.
class DesktopWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_unique<ChildProcess>(std::vector<std::string>{PLENATRIX_BINARY}, home_.root() / "plenatrix");
    // The wait also ends when the process dies, so a failed start-up is reported at once with its
    // error output. The next assertion tells that case from a window that was found.
    ASSERT_TRUE(eventually([&] {
      return !app_->running() || (window_ = x_.find(app_->pid(), "Plenatrix")).has_value();
    })) << app_->err();
    ASSERT_TRUE(app_->running()) << app_->err();
    // An X window exists before it is shown, so finding it is not enough; tests may rely on it
    // being mapped.
    ASSERT_TRUE(eventually([&] { return x_.mapped(*window_); }));
  }

  TakenReceiverPort receiver_port_;
  // The release service accepts the start-up's yt-dlp check and never answers: that command stays running.
  TakenReceiverPort release_service_{"PLENATRIX_API_HOST", "http://127.0.0.1:"};
  TestHome home_;
  XProbe x_;
  std::unique_ptr<ChildProcess> app_;
  std::optional<Window> window_;
};

TEST_F(DesktopWindow, OpensCentredWithoutDecorationsShowingThePage) {
  auto attributes = x_.attributes(*window_);
  EXPECT_EQ(attributes.width, 475);
  EXPECT_EQ(attributes.height, 800);
  auto [x, y] = x_.position(*window_);
  int screen_width = DisplayWidth(x_.display(), DefaultScreen(x_.display()));
  int screen_height = DisplayHeight(x_.display(), DefaultScreen(x_.display()));
  // The difference can be odd: on a screen 1280 wide, (1280 - 475) / 2 is 402 in integers while
  // the true middle is 402.5. The tolerance of 1 accepts either rounding.
  EXPECT_NEAR(x, (screen_width - 475) / 2, 1);
  EXPECT_NEAR(y, (screen_height - 800) / 2, 1);

  auto motif = x_.motif_hints(*window_);
  ASSERT_GE(motif.size(), 3u) << "no _MOTIF_WM_HINTS: the window asks for decorations";
  // Element 0 holds the flags, and bit 2 says that element 2, the decorations field, counts.
  // Without that bit the zero checked next would carry no meaning.
  EXPECT_TRUE(motif[0] & 2) << "decorations hint not set";
  EXPECT_EQ(motif[2], 0u) << "decorations requested";

  auto hints = x_.size_hints(*window_);
  EXPECT_EQ(hints.min_width, 475);
  EXPECT_EQ(hints.max_width, 475);
  // Equal minimum and maximum hints are how an X client tells the window manager that its size is
  // fixed.
  EXPECT_EQ(hints.min_height, hints.max_height) << "the window starts resizable";

  // A blank or failed web view is one or two colours; the page draws its frame, logo and text.
  EXPECT_TRUE(eventually([&] { return x_.colour_count(*window_) > 20; })) << "the window does not show the page";
  EXPECT_TRUE(app_->running()) << "the start-up failed while the link receiver's port was taken: " << app_->err();
  EXPECT_FALSE(listening_ports(app_->pid()).count(receiver_port_.port()));
}

// Desktops match a running window to its launcher entry by the class in WM_CLASS ("instance\0class\0").
TEST_F(DesktopWindow, TheLauncherEntryNamesTheWindowsClass) {
  std::string wm_class = x_.text(*window_, "WM_CLASS");
  auto instance_end = wm_class.find('\0');
  ASSERT_NE(instance_end, std::string::npos) << wm_class;
  std::string window_class = wm_class.substr(instance_end + 1);
  // For "a\0B\0" the text after the first null is "B\0". The closing null must go, or equal names
  // would compare as different.
  if (!window_class.empty() && window_class.back() == '\0') window_class.pop_back();
  std::string entry =
      read_file(fs::path(PLENATRIX_SOURCE_DIR) / "platform/install/com.brindlewick.plenatrix.desktop.in").value();
  // The leading newline ties the match to the start of a line. It is part of the length added
  // below too, so value_start lands just after the '='.
  auto key = entry.find("\nStartupWMClass=");
  ASSERT_NE(key, std::string::npos);
  auto value_start = key + std::string("\nStartupWMClass=").size();
  // If the entry is the file's last line and has no newline, find returns npos and substr stops at
  // the end of the text.
  EXPECT_EQ(entry.substr(value_start, entry.find('\n', value_start) - value_start), window_class);
}

// A desktop that shows tray icons (a StatusNotifier host registered before the application starts).
class DesktopWindowWithTray : public DesktopWindow {
 protected:
  TrayHost tray_;
};

TEST_F(DesktopWindowWithTray, CloseHidesTrayBringsBackAndQuitEndsWithZeroWhileACommandRuns) {
  std::set<unsigned short> ports;
  // The ports are collected while the window is still shown, so that the same ones can be tried
  // again once it is hidden.
  ASSERT_TRUE(eventually([&] { return (ports = listening_ports(app_->pid())).size() >= 2; }))
      << "the page's listener and the stream server";

  x_.request_close(*window_);
  ASSERT_TRUE(eventually([&] { return !x_.mapped(*window_); })) << "the close request did not hide the window";
  EXPECT_TRUE(app_->running());
  // Every listener still accepts; the page's listener refuses a request without the launch token.
  bool page_listener_answers = false;
  for (auto port : ports) {
    EXPECT_TRUE(accepts(port)) << "port " << port;
    // One listener with this answer is enough, since the set also holds the stream server's port.
    if (status_line(port) == "HTTP/1.1 403 Forbidden") page_listener_answers = true;
  }
  EXPECT_TRUE(page_listener_answers);

  std::string owner;
  // The item may reach the bus later than the window reaches the screen, hence the polling. The
  // lambda leaves the last result in `owner`.
  ASSERT_TRUE(eventually([&] { return !(owner = tray_owner(app_->pid())).empty(); })) << "no tray item on the bus";
  std::string path = menu_path(owner);
  std::vector<std::pair<int, std::string>> items;
  // Waits for exactly two entries, because the clicks below pick them by position.
  ASSERT_TRUE(eventually([&] { return (items = menu_items(owner, path)).size() == 2; }));
  EXPECT_EQ(items[0].second, "Open Converter");
  EXPECT_EQ(items[1].second, "Quit");

  click(owner, path, items[0].first);
  ASSERT_TRUE(eventually([&] { return x_.mapped(*window_); })) << "\"Open Converter\" did not show the window";
  auto [x, y] = x_.position(*window_);
  EXPECT_NEAR(x, (DisplayWidth(x_.display(), DefaultScreen(x_.display())) - 475) / 2, 1);

  secondary_activate(owner);
  ASSERT_TRUE(eventually([&] { return !x_.mapped(*window_); })) << "secondary activation did not hide the window";
  secondary_activate(owner);
  ASSERT_TRUE(eventually([&] { return x_.mapped(*window_); })) << "secondary activation did not show the window";

  // Makes sure that a command really is in progress when Quit is clicked; otherwise an exit code
  // of 0 would say nothing about quitting during one.
  ASSERT_TRUE(eventually([&] { return connected_to(app_->pid(), release_service_.port()); }))
      << "the start-up's update_ytdlp_binary is not waiting for the release service";
  click(owner, path, items[1].first);
  // Comparing with a filled optional makes an empty result fail as well as a non-zero code.
  EXPECT_EQ(app_->wait_exit(), std::optional<int>(0)) << app_->err();
}

TEST_F(DesktopWindow, TitleBarDragMovesTheWindow) {
  ASSERT_TRUE(eventually([&] { return x_.colour_count(*window_) > 20; })) << "the page is not there";
  Display* d = x_.display();
  auto [left, top] = x_.position(*window_);
  int px = left + 200, py = top + 14;  // the page's title bar, away from its buttons
  // Screen -1 means the screen the pointer is on, and CurrentTime as the delay means none. The
  // requests wait in Xlib's output buffer until XFlush sends them.
  XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XFlush(d);
  // The page asks for the move when the button goes down; once the window follows the pointer, it
  // must keep following it exactly.
  ASSERT_TRUE(eventually(
      [&] {
        // Motion sent before the move has begun does not shift the window, so each attempt goes 2
        // pixels further until the left edge changes.
        px += 2;
        XTestFakeMotionEvent(d, -1, px, py, CurrentTime);
        XFlush(d);
        return x_.position(*window_).first != left;
      },
      30))
      << "the window did not start moving with the pointer";
  std::pair<int, int> settled;
  eventually([&] {  // the motions already sent are all handled
    // Two equal readings 100 ms apart count as settled. The position then belongs to the last
    // pointer position sent, so a window resting at (410, 50) must reach (470, 90) after the jump
    // of 60 and 40.
    settled = x_.position(*window_);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return x_.position(*window_) == settled;
  });
  auto [x1, y1] = settled;
  XTestFakeMotionEvent(d, -1, px + 60, py + 40, CurrentTime);
  XFlush(d);
  EXPECT_TRUE(eventually([&] { return x_.position(*window_) == std::make_pair(x1 + 60, y1 + 40); }, 30))
      << x_.position(*window_).first << "," << x_.position(*window_).second << " wanted " << x1 + 60 << "," << y1 + 40;
  // A faked button stays down on the server until it is released, so this ends the drag.
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XFlush(d);
}

TEST_F(DesktopWindow, PageListenerKeepsItsPortAcrossLaunches) {
  // WebKit keeps the page's local storage (its stored language) per origin, port included.
  fs::path kept = home_.root() / "home" / ".local" / "share" / "Brindlewick" / "Vantorix" / "page.port";
  std::string first;
  // Existence alone is not enough: the file could be seen after it is created and before its text
  // is written.
  ASSERT_TRUE(eventually([&] { return fs::exists(kept) && !(first = read_text(kept)).empty(); }));
  // stoul stops at the first character that is not a digit, so a trailing newline would do no
  // harm.
  auto port = static_cast<unsigned short>(std::stoul(first));
  EXPECT_TRUE(listening_ports(app_->pid()).count(port));

  app_.reset();  // ended without a word, as a crash or a power cut would end it
  ChildProcess second({PLENATRIX_BINARY}, home_.root() / "second");
  EXPECT_TRUE(eventually([&] { return !second.running() || listening_ports(second.pid()).count(port); }))
      << second.err();
  EXPECT_EQ(read_text(kept), first);
}

TEST(DesktopStart, WithoutDisplayNamesHeadless) {
  TestHome home;
  // Copied into a string because the pointer from getenv need not survive the unsetenv that
  // follows. The variable belongs to the whole process, so it is put back straight after the run
  // for the tests that need a display.
  std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::unsetenv("DISPLAY");
  auto run = run_plenatrix({});
  ::setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("--headless"), std::string::npos) << run.err;
  // Exactly one newline means that the user gets a single-line message.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
}  // namespace plenatrix::testing

// The real window driven by WebKitWebDriver through `--automation`: the session names the application,
// a file dragged from another window onto it reaches the page as its path, and is converted.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include <X11/extensions/XTest.h>

#include "tests/platform/webdriver_session.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// Lets GTK in this process handle what is pending, for about `seconds`.
void pump(double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  do {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
}

// A small window of this process that offers `file` as text/uri-list when dragged, like a file manager.
GtkWidget* drag_source_window(const fs::path& file) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 20, 20);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  static const GtkTargetEntry targets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, targets, 1, GDK_ACTION_COPY);
  auto* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
  g_object_set_data_full(G_OBJECT(box), "uri", uri, g_free);
  auto provide = +[](GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint) {
    gchar* uris[] = {static_cast<gchar*>(g_object_get_data(G_OBJECT(widget), "uri")), nullptr};
    gtk_selection_data_set_uris(data, uris);
  };
  g_signal_connect(box, "drag-data-get", G_CALLBACK(provide), nullptr);
  gtk_widget_show_all(window);
  return window;
}

// Presses the first button at (x0, y0), moves to (x1, y1) and releases it, as a user's drag does.
void drag_pointer(Display* display, int x0, int y0, int x1, int y1) {
  XTestFakeMotionEvent(display, -1, x0, y0, CurrentTime);
  XFlush(display);
  pump(0.2);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XFlush(display);
  pump(0.2);
  for (int step = 1; step <= 30; ++step) {
    XTestFakeMotionEvent(display, -1, x0 + (x1 - x0) * step / 30, y0 + (y1 - y0) * step / 30, CurrentTime);
    XFlush(display);
    pump(0.05);
  }
  pump(0.3);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
  pump(0.5);
}

TEST(WebDriverSession, DrivesTheWindowThroughADroppedFileAndItsConversion) {
  if (!fs::exists(kWebDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
  TestHome home;
  TakenReceiverPort receiver_port;
  // No network: the release services are a closed local port, so the start-up's update fails at once.
  ::setenv("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9", 1);
  ::setenv("PLENATRIX_API_HOST", "http://127.0.0.1:9", 1);
  fs::path tone = make_tone(home.root() / "tone.wav", 1.0);

  WebDriverSession driver(home.root() / "driver");
  json created = driver.created();
  ASSERT_TRUE(driver.started()) << created.dump() << driver.driver_log();
  EXPECT_EQ(created["value"]["capabilities"]["browserName"], "Plenatrix");
  EXPECT_EQ(created["value"]["capabilities"]["browserVersion"], PLENATRIX_VERSION);

  json url = driver.request("GET", "/url");
  EXPECT_EQ(url["value"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << url.dump();
  EXPECT_EQ(driver.request("GET", "/title")["value"], "Plenatrix");

  // The start-up's loader covers the tabs until the tool check is done; clicks land once it is gone.
  auto click = [&](const std::string& css) { return driver.click(css); };
  ASSERT_TRUE(click("[data-kind='audio']"));
  ASSERT_TRUE(click("[data-format='mp3']"));

  // The medium arrives by drag-and-drop from another application onto the window.
  GtkWidget* source = drag_source_window(tone);
  pump(0.5);
  XProbe x;
  auto app_window = x.find(driver.application(), "Plenatrix");
  ASSERT_TRUE(app_window.has_value());
  auto [left, top] = x.position(*app_window);
  std::string page_url = driver.request("GET", "/url")["value"];
  auto input_value = [&] {
    json value = driver.execute("return document.querySelector('#mainInput').value");
    return value.is_string() ? value.get<std::string>() : "";
  };
  drag_pointer(x.display(), 80, 80, left + 237, top + 400);
  EXPECT_TRUE(eventually(
      [&] {
        pump(0.05);
        return input_value() == tone.string();
      },
      30))
      << "the dropped path did not reach the page: " << input_value();
  EXPECT_EQ(driver.request("GET", "/url")["value"], page_url) << "the view navigated to the dropped file";
  gtk_widget_destroy(source);

  ASSERT_TRUE(click("#mainBtn"));

  // The job ends in its row; the notice names the produced file and its folder ("Saved tone.mp3 in /…").
  std::string saved;
  ASSERT_TRUE(eventually(
      [&] {
        json text = driver.execute("const t = document.querySelector('.toast'); return t ? t.textContent : ''");
        std::string notice = text.is_string() ? text.get<std::string>() : "";
        const std::string lead = "\u2705 Saved ";
        auto in = notice.rfind(" in /");
        if (notice.rfind(lead, 0) != 0 || in == std::string::npos) return false;
        saved = notice.substr(in + 4) + "/" + notice.substr(lead.size(), in - lead.size());
        return true;
      },
      120))
      << driver.driver_log();
  fs::path produced(saved);
  EXPECT_EQ(produced.parent_path(), home.downloads());
  EXPECT_EQ(produced.extension(), ".mp3");
  ASSERT_TRUE(fs::exists(produced)) << saved;
  EXPECT_GT(fs::file_size(produced), 1000u);

  ::unsetenv("PLENATRIX_DOWNLOAD_HOST");
  ::unsetenv("PLENATRIX_API_HOST");
}

}  // namespace
}  // namespace plenatrix::testing

// The real window driven by WebKitWebDriver through `--automation`: the session names the application,
// a file dragged from another window onto it reaches the page as its path, and is converted.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include <X11/extensions/XTest.h>

#include "tests/platform/desktop_probe.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kDriver = "/usr/bin/WebKitWebDriver";
constexpr const char* kElement = "element-6066-11e4-a52e-4f735466cecf";

// The application WebKitWebDriver started: the driver's child process.
pid_t driver_child_pid(pid_t driver) {
  std::ifstream children("/proc/" + std::to_string(driver) + "/task/" + std::to_string(driver) + "/children");
  pid_t child = 0;
  children >> child;
  return child;
}

unsigned short free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return ntohs(address.sin_port);
}

// One WebDriver request; the reply's JSON body ({"value": ...}).
json webdriver(unsigned short port, const std::string& method, const std::string& path, const json& body = nullptr) {
  std::string payload = body.is_null() ? "" : body.dump();
  std::string text =
      raw_http(port,
               method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(payload.size()) +
                   "\r\nConnection: close\r\n\r\n" + payload,
               120);
  auto start = text.find("\r\n\r\n");
  if (start == std::string::npos) return json::object();
  return json::parse(text.substr(start + 4), nullptr, false);
}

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
  if (!fs::exists(kDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
  TestHome home;
  TakenReceiverPort receiver_port;
  // No network: the release services are a closed local port, so the start-up's update fails at once.
  ::setenv("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9", 1);
  ::setenv("PLENATRIX_API_HOST", "http://127.0.0.1:9", 1);
  fs::path tone = make_tone(home.root() / "tone.wav", 1.0);

  unsigned short port = free_port();
  ChildProcess driver({kDriver, "--port=" + std::to_string(port)}, home.root() / "driver");
  ASSERT_TRUE(eventually([&] { return accepts(port); })) << driver.err();

  json options = {{"binary", PLENATRIX_BINARY}, {"args", {"--automation"}}};
  json created = webdriver(port, "POST", "/session",
                           {{"capabilities", {{"alwaysMatch", {{"webkitgtk:browserOptions", options}}}}}});
  ASSERT_TRUE(created.contains("value") && created["value"].contains("sessionId")) << created.dump();
  std::string session = "/session/" + created["value"]["sessionId"].get<std::string>();
  // Whether or not the driver ends the application it started, it must not outlive the test.
  struct EndsApplication {
    pid_t pid;
    ~EndsApplication() {
      if (pid > 0) ::kill(pid, SIGKILL);
    }
  } application{driver_child_pid(driver.pid())};
  ASSERT_GT(application.pid, 0);
  EXPECT_EQ(created["value"]["capabilities"]["browserName"], "Plenatrix");
  EXPECT_EQ(created["value"]["capabilities"]["browserVersion"], PLENATRIX_VERSION);

  json url = webdriver(port, "GET", session + "/url");
  EXPECT_EQ(url["value"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u) << url.dump();
  EXPECT_EQ(webdriver(port, "GET", session + "/title")["value"], "Plenatrix");

  auto find = [&](const std::string& css) -> std::string {
    json found = webdriver(port, "POST", session + "/element", {{"using", "css selector"}, {"value", css}});
    return found["value"].is_object() && found["value"].contains(kElement) ? found["value"][kElement].get<std::string>()
                                                                           : "";
  };
  // The start-up's loader covers the tabs until the tool check is done; clicks land once it is gone.
  auto click = [&](const std::string& css) {
    return eventually(
        [&] {
          std::string id = find(css);
          if (id.empty()) return false;
          json clicked = webdriver(port, "POST", session + "/element/" + id + "/click", json::object());
          return clicked.contains("value") && clicked["value"].is_null();
        },
        120);
  };
  ASSERT_TRUE(click("[data-kind='audio']"));
  ASSERT_TRUE(click("[data-format='mp3']"));

  // The medium arrives by drag-and-drop from another application onto the window.
  GtkWidget* source = drag_source_window(tone);
  pump(0.5);
  XProbe x;
  auto app_window = x.find(driver_child_pid(driver.pid()), "Plenatrix");
  ASSERT_TRUE(app_window.has_value());
  auto [left, top] = x.position(*app_window);
  std::string page_url = webdriver(port, "GET", session + "/url")["value"];
  auto input_value = [&] {
    json value = webdriver(port, "POST", session + "/execute/sync",
                           {{"script", "return document.querySelector('#mainInput').value"}, {"args", json::array()}});
    return value["value"].is_string() ? value["value"].get<std::string>() : "";
  };
  drag_pointer(x.display(), 80, 80, left + 237, top + 400);
  EXPECT_TRUE(eventually(
      [&] {
        pump(0.05);
        return input_value() == tone.string();
      },
      30))
      << "the dropped path did not reach the page: " << input_value();
  EXPECT_EQ(webdriver(port, "GET", session + "/url")["value"], page_url) << "the view navigated to the dropped file";
  gtk_widget_destroy(source);

  ASSERT_TRUE(click("#mainBtn"));

  // The result dialog names the produced file.
  std::string saved;
  ASSERT_TRUE(eventually(
      [&] {
        json text = webdriver(port, "POST", session + "/execute/sync",
                              {{"script", "return document.body.innerText"}, {"args", json::array()}});
        std::string body = text["value"].is_string() ? text["value"].get<std::string>() : "";
        auto at = body.find("Saved Path\n");
        if (at == std::string::npos) return false;
        saved = body.substr(at + 11, body.find('\n', at + 11) - at - 11);
        return true;
      },
      120))
      << driver.err();
  fs::path produced(saved);
  EXPECT_EQ(produced.parent_path(), home.downloads());
  EXPECT_EQ(produced.extension(), ".mp3");
  ASSERT_TRUE(fs::exists(produced)) << saved;
  EXPECT_GT(fs::file_size(produced), 1000u);

  webdriver(port, "DELETE", session);
  ::unsetenv("PLENATRIX_DOWNLOAD_HOST");
  ::unsetenv("PLENATRIX_API_HOST");
}

}  // namespace
}  // namespace plenatrix::testing

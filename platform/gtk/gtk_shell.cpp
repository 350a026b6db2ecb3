// Window operations of the GTK shell, opening URLs and restarting; marshalled to the GTK main thread.
#include "platform/gtk/gtk_shell.h"

#include <cmath>
#include <filesystem>

#include "core/diagnostics.h"
#include "core/text.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/main_window.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/tray_host.h"
#include "platform/headless_shell.h"

namespace plenatrix::gtk {
using nlohmann::json;

namespace {

// The pointer button held down right now (1 to 5), 0 when none.
guint held_button(GdkDevice* pointer, GdkWindow* window) {
  GdkModifierType mask{};
  gdk_window_get_device_position(window, pointer, nullptr, nullptr, &mask);
  const std::pair<GdkModifierType, guint> buttons[] = {{GDK_BUTTON1_MASK, 1},
                                                       {GDK_BUTTON2_MASK, 2},
                                                       {GDK_BUTTON3_MASK, 3},
                                                       {GDK_BUTTON4_MASK, 4},
                                                       {GDK_BUTTON5_MASK, 5}};
  for (auto [bit, button] : buttons)
    if (mask & bit) return button;
  return 0;
}

void launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    diagnostic(std::string("Cannot open ") + uri + ": " + (error ? error->message : "no handler"));
    g_clear_error(&error);
  }
}

}  // namespace

GtkShell::GtkShell(std::vector<std::string> argv) : argv_(std::move(argv)) {}

void GtkShell::attach_window(GtkWindow* window) {
  window_ = window;
  requested_ = WindowGeometry{};
  gtk_window_get_default_size(window, &requested_.width, &requested_.height);
  requested_.resizable = gtk_window_get_resizable(window);
  // GTK sizes a window it holds not resizable by its content's natural size, and the web view can keep
  // a natural size larger than the page wants (one of WebKit's own script dialogs leaves the size the
  // view had then). The window therefore stays resizable for GTK; a window the page fixes gets its
  // size as both limits, which the user cannot resize either.
  gtk_window_set_resizable(window, TRUE);
  apply_geometry(false);
  follow_window_activity(window, window_active_);
  auto on_delete = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
    static_cast<GtkShell*>(self)->close_now();
    return TRUE;  // the window is never destroyed: it hides, or the application ends
  };
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
}

void GtkShell::close_now() {
  if (!closing_.quit || status_notifier_host_present()) {
    gtk_widget_hide(GTK_WIDGET(window_));  // the application lives on in the tray
    return;
  }
  quit_now(false);
}

void GtkShell::quit_now(bool confirmed) {
  if (!closing_.quit) return;
  if (!confirmed && closing_.running_jobs && closing_.running_jobs() > 0 && closing_.ask) {
    // The question is asked in the window.
    if (gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);
    else show_centred(window_);
    closing_.ask();
    return;
  }
  closing_.quit();
}

template <class Work>
auto GtkShell::on_window(Work work) -> std::invoke_result_t<Work&> {
  return run_on_main([this, work = std::move(work)]() mutable -> std::invoke_result_t<Work&> {
    if (window_ == nullptr) return fail("The window is not there");
    return work();
  });
}

void GtkShell::apply_geometry(bool resize) {
  GdkRectangle area = work_area(window_);
  WindowGeometry fitted = fit_to_work_area(requested_, area.width, area.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (fitted.min_width > 0) {
    geometry.min_width = fitted.min_width;
    geometry.min_height = fitted.min_height;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (fitted.max_width > 0) {
    geometry.max_width = fitted.max_width;
    geometry.max_height = fitted.max_height;
    hints |= GDK_HINT_MAX_SIZE;
  }
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  if (!resize || fitted.width <= 0 || fitted.height <= 0) return;
  gtk_window_set_default_size(window_, fitted.width, fitted.height);
  gtk_window_resize(window_, fitted.width, fitted.height);
  if (area.width <= 0 || area.height <= 0) return;
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  int inside_x = keep_inside(x, fitted.width, area.x, area.width);
  int inside_y = keep_inside(y, fitted.height, area.y, area.height);
  if (inside_x != x || inside_y != y) gtk_window_move(window_, inside_x, inside_y);
}

Status GtkShell::set_window_size(WindowSize which, int width, int height) {
  return on_window([=, this]() -> Status {
    if (which == WindowSize::Minimum) {
      requested_.min_width = width;
      requested_.min_height = height;
    } else if (which == WindowSize::Maximum) {
      requested_.max_width = width;
      requested_.max_height = height;
    } else {
      requested_.width = width;
      requested_.height = height;
    }
    apply_geometry(which == WindowSize::Current);
    return Done{};
  });
}

Status GtkShell::set_window_resizable(bool resizable) {
  return on_window([=, this]() -> Status {
    requested_.resizable = resizable;
    apply_geometry(true);
    return Done{};
  });
}

Status GtkShell::set_window_background(const std::string& colour) {
  return on_window([=, this]() -> Status {
    GdkRGBA parsed{};
    if (!gdk_rgba_parse(&parsed, colour.c_str())) return fail(ErrorCode::InvalidArgument, "invalid color");
    paint_background(window_, parsed);
    return Done{};
  });
}

Status GtkShell::centre_window() {
  return on_window([this]() -> Status {
    gtk::centre_window(window_);
    return Done{};
  });
}

Status GtkShell::minimize_window() {
  return on_window([this]() -> Status {
    gtk_window_iconify(window_);
    return Done{};
  });
}

Status GtkShell::close_window() {
  return on_window([this]() -> Status {
    close_now();
    return Done{};
  });
}

Status GtkShell::quit_application(bool confirmed) {
  return on_window([this, confirmed]() -> Status {
    quit_now(confirmed);
    return Done{};
  });
}

Status GtkShell::start_window_drag() {
  return on_window([this]() -> Status {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkSeat* seat = gdk_window ? gdk_display_get_default_seat(gdk_window_get_display(gdk_window)) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("No pointer to drag with");
    guint button = held_button(pointer, gdk_window);
    if (button == 0) return Done{};  // the button went up before the request came: nothing to drag
    int root_x = 0, root_y = 0;
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    gtk_window_begin_move_drag(window_, static_cast<gint>(button), root_x, root_y, GDK_CURRENT_TIME);
    return Done{};
  });
}

Result<std::optional<OpenedFiles>> GtkShell::take_opened_files() {
  return on_window([this]() -> Result<std::optional<OpenedFiles>> {
    std::optional<OpenedFiles> opened = std::exchange(opened_, std::nullopt);
    return opened ? std::move(opened) : std::optional<OpenedFiles>(OpenedFiles{});
  });
}

Status GtkShell::open_page_link(const std::string& url) {
  return on_window([=]() -> Status {
    if (!page_may_open(url)) return fail("Not allowed to open {}", quoted_input(url));
    launch_default(url);
    return Done{};
  });
}

void GtkShell::open_url(const std::string& url) {
  post_to_main([url] { launch_default(url); });
}

void GtkShell::open_file(const std::filesystem::path& file) {
  post_to_main([file] {
    GFile* location = g_file_new_for_path(file.c_str());
    char* uri = g_file_get_uri(location);
    launch_default(uri);
    g_free(uri);
    g_object_unref(location);
  });
}

void GtkShell::open_files(const std::vector<std::string>& files) {
  if (window_ == nullptr) return;
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present(window_);  // also brings it back from an icon
  else show_centred(window_);  // hidden to the tray: as "Open Converter" shows it
  if (files.empty()) return;
  OpenedFiles opened;
  for (const auto& file : files) {
    std::error_code ec;
    (std::filesystem::exists(file, ec) ? opened.paths : opened.missing).push_back(to_utf8_lossy(file));
  }
  opened_ = std::move(opened);
}

void GtkShell::restart() {
  release_instance();  // the new image claims the application id again
  restart_process(argv_);
}

GdkRectangle work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{};
  if (monitor != nullptr) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

void centre_window(GtkWindow* window) {
  GdkRectangle area = work_area(window);
  if (area.width <= 0 || area.height <= 0) return;
  // The size last asked for: a resize that was just requested is not yet the window's size on the X
  // server, and centring the old size would leave the new one partly off the screen.
  int width = 0, height = 0;
  gtk_window_get_default_size(window, &width, &height);
  if (width <= 0 || height <= 0) gtk_window_get_size(window, &width, &height);
  gtk_window_move(window, area.x + std::max(0, (area.width - width) / 2),
                  area.y + std::max(0, (area.height - height) / 2));
}

void show_centred(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  centre_window(window);
  gtk_window_present(window);
}

bool page_may_open(const std::string& url) {
  std::string lower = to_lower_ascii(url.substr(0, 8));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("mailto:", 0) == 0 ||
         lower.rfind("tel:", 0) == 0;
}

std::vector<std::string> paths_of_uri_list(const std::string& uri_list) {
  std::vector<std::string> paths;
  gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* filename = g_filename_from_uri(*uri, nullptr, nullptr);
    if (filename == nullptr) continue;
    paths.push_back(to_utf8_lossy(filename));
    g_free(filename);
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace plenatrix::gtk

// The desktop application: a GTK window showing the page from the host's loopback listener.
#include "platform/desktop_app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <iostream>

#include "app/host.h"

namespace plenatrix {

// Tests the environment for a display and runs the application in one window. The start order is
// GTK, the host runtime, its loopback listener, the background services and then the web view,
// which needs the listener's entry URL. The runtime and the server are locals of run_desktop_app,
// so they last as long as gtk_main runs.
bool desktop_session_available() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (x11 && *x11) || (wayland && *wayland);
}

int run_desktop_app(const std::vector<std::string>& argv) {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "Plenatrix cannot open the desktop session; run `plenatrix --headless` instead." << std::endl;
    return 1;
  }
  HostRuntime runtime(make_headless_shell(argv));
  auto server = runtime.start_loopback(0);
  if (!server) {
    std::cerr << "Cannot listen on 127.0.0.1: " << server.error() << std::endl;
    return 1;
  }
  // Started after the listener, so the failure return above comes before any of this.
  start_background_services(runtime.context());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Plenatrix");
  gtk_window_set_default_size(GTK_WINDOW(window), 475, 800);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (*server)->entry_url().c_str());
  // This handler returns TRUE, which stops GTK from destroying the window, so the web view
  // survives while hidden.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

}  // namespace plenatrix

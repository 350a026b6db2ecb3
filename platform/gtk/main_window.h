// The main window "main": an undecorated GTK window holding the page in a WebKitGTK view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace plenatrix {
class EventHub;
}

namespace plenatrix::gtk {

struct MainWindow {
  GtkWindow* window;
  WebKitWebView* view;
};

// Builds the window (title "Plenatrix", 475 x 800, centred, undecorated, not resizable; its close request
// is the GTK shell's (GtkShell::attach_window); painted in the page's starting background until the page paints) and loads `entry_url` in it. With
// `automation`, the web context admits a WebDriver session that drives this view. Files dropped on the view reach the
// page as "drag-drop" events. Main thread.
MainWindow create_main_window(const std::string& entry_url, bool automation, EventHub& events);

// The background of the page's starting theme (dark): what the window shows before the page paints.
inline constexpr const char* kStartBackground = "#0d0d0d";

// Paints `window` and the web view in it with `colour` wherever the page has not painted (before the
// page's first frame and in the strip a resize uncovers). Main thread.
void paint_background(GtkWindow* window, const GdkRGBA& colour);

}  // namespace plenatrix::gtk

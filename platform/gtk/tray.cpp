// The tray: an Ayatana application indicator (StatusNotifierItem) with the two-item menu.
// Indicators do not report a left click; the host opens the menu instead, and the indicator's
// secondary activation (middle click) toggles the window.
#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <memory>

#include "core/text.h"
#include "platform/gtk/app_icon.h"
#include "platform/gtk/main_thread.h"

namespace plenatrix::gtk {

namespace {

constexpr const char* kIndicatorId = "plenatrix";
constexpr const char* kIconName = "com.brindlewick.plenatrix";
constexpr const char* kItemPath = "/org/ayatana/NotificationItem/plenatrix";  // where the indicator exports itself

// Lives as long as the process: the menu handlers refer to it.
TrayActions* installed_actions = nullptr;

void on_open(GtkMenuItem*, gpointer) { installed_actions->open(); }
void on_quit(GtkMenuItem*, gpointer) { installed_actions->quit(); }

// The indicator answers SecondaryActivate only by activating a menu item, which would look like a click on
// "Open Converter". The toggle is taken from the session bus instead: a filter on the connection the
// indicator shares sees the call arrive and hands the toggle to the main thread.
GDBusMessage* watch_secondary_activation(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL &&
      g_strcmp0(g_dbus_message_get_path(message), kItemPath) == 0) {
    const gchar* member = g_dbus_message_get_member(message);
    if (g_strcmp0(member, "SecondaryActivate") == 0 || g_strcmp0(member, "XAyatanaSecondaryActivate") == 0)
      post_to_main([] { installed_actions->toggle(); });
  }
  return message;
}

GtkWidget* menu_item(const char* text) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  gtk_widget_show(item);
  return item;
}

}  // namespace

Status run_startup_step(TrayActions actions, const std::function<void()>& start_services) {
  installed_actions = new TrayActions(std::move(actions));

  GtkWidget* open = menu_item("Open Converter");
  GtkWidget* quit = menu_item("Quit");
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  g_signal_connect(open, "activate", G_CALLBACK(on_open), nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(on_quit), nullptr);

  start_services();

  auto icon_folder = std::filesystem::path(g_get_user_cache_dir()) / "plenatrix" / "icons";
  auto icon = export_default_window_icon(icon_folder, kIconName);
  if (!icon) {
    gtk_widget_destroy(menu);
    return icon.failure();
  }
  // Some tray hosts look up the icon theme path as a theme (hicolor layout), others as a plain folder.
  (void)export_default_window_icon(icon_folder / "hicolor" / "256x256" / "apps", kIconName);
  AppIndicator* indicator = app_indicator_new_with_path(kIndicatorId, kIconName,
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_folder.c_str());
  if (indicator == nullptr) return fail("Cannot create the tray icon");
  app_indicator_set_title(indicator, "Plenatrix");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_add_filter(bus, watch_secondary_activation, nullptr, nullptr);
    g_object_unref(bus);  // the indicator holds the same shared connection
  }
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return Done{};  // the indicator lives until the process ends
}

}  // namespace plenatrix::gtk

// The application id on the session bus through GtkApplication, registered without running its main loop:
// the GTK main loop dispatches the "open" and "activate" calls of later launches. GtkApplication also carries
// a launch's startup notification over to the instance, so that the window it raises gets the focus.
#include "platform/gtk/single_instance.h"

#include <gtk/gtk.h>

#include "core/diagnostics.h"

namespace plenatrix::gtk {

namespace {

GtkApplication* application = nullptr;  // this process's claim; lives until the process ends
std::function<void(const std::vector<std::string>&)>* launch_handler = nullptr;

void on_open(GApplication*, gpointer files, gint count, gchar*, gpointer) {
  std::vector<std::string> paths;
  auto** list = static_cast<GFile**>(files);
  for (gint i = 0; i < count; ++i) {
    gchar* path = g_file_get_path(list[i]);
    if (path != nullptr) paths.emplace_back(path);
    g_free(path);
  }
  if (launch_handler) (*launch_handler)(paths);
}

void on_activate(GApplication*, gpointer) {
  if (launch_handler) (*launch_handler)({});
}

}  // namespace

Claim claim_instance(const std::vector<std::string>& files, bool may_hand_over) {
  application = gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN);
  g_signal_connect(application, "open", G_CALLBACK(on_open), nullptr);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), nullptr);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    diagnostic(std::string("Cannot claim the application id on the session bus (") + error->message +
               "); starting without a single instance");
    g_clear_error(&error);
    g_clear_object(&application);
    return Claim::Instance;
  }
  if (!g_application_get_is_remote(G_APPLICATION(application))) return Claim::Instance;
  if (!may_hand_over) {
    g_clear_object(&application);
    return Claim::Instance;
  }
  if (files.empty()) {
    g_application_activate(G_APPLICATION(application));
  } else {
    std::vector<GFile*> handed;
    for (const auto& file : files) handed.push_back(g_file_new_for_path(file.c_str()));
    g_application_open(G_APPLICATION(application), handed.data(), static_cast<gint>(handed.size()), "");
    for (GFile* file : handed) g_object_unref(file);
  }
  // The calls are queued on the connection; they must be on the bus before this process ends.
  g_dbus_connection_flush_sync(g_application_get_dbus_connection(G_APPLICATION(application)), nullptr, nullptr);
  return Claim::HandedOver;
}

void receive_launches(std::function<void(const std::vector<std::string>&)> launch) {
  launch_handler = new std::function<void(const std::vector<std::string>&)>(std::move(launch));
}

void release_instance() {
  if (application == nullptr) return;
  GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application));
  if (bus == nullptr) return;
  // Answered once the bus has let the name go: nobody can find this image under it any more.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", kApplicationId), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace plenatrix::gtk

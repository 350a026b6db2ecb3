// Revealing an entry in its folder: the file manager's D-Bus interface (org.freedesktop.FileManager1
// ShowItems), and when no file manager answers, the containing folder opened with its default handler; the
// caller hears which of them took it, or why neither could.
#include <gio/gio.h>

#include "core/diagnostics.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"

namespace plenatrix::gtk {

namespace {

// One heap-allocated request travels as the raw user data of the asynchronous calls: on_bus, then
// on_shown, with open_folder_instead as the fallback from either. Each path ends in a single
// finish, which frees it.
struct RevealRequest {
  std::string uri;
  std::string folder_uri;
  std::string folder;
  std::function<void(Status)> done;

  // Nothing may touch the request after this call; `done` is empty when the caller came through
  // reveal.
  void finish(Status outcome) {
    if (done) done(std::move(outcome));
    delete this;
  }
};

void open_folder_instead(RevealRequest* request) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(request->folder_uri.c_str(), nullptr, &error)) return request->finish(Done{});
  std::string why = error ? error->message : "no handler";
  g_clear_error(&error);
  diagnostic("Cannot open " + request->folder_uri + ": " + why);
  request->finish(fail(ErrorCode::NotFound, "No file manager could show the folder: {}", request->folder));
}

// Only the arrival of a reply counts, its content is not read; an error such as a missing service
// or a timeout leads to the folder instead.
void on_shown(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<RevealRequest*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) {
    g_variant_unref(reply);
    return request->finish(Done{});
  }
  g_clear_error(&error);
  open_folder_instead(request);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<RevealRequest*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return open_folder_instead(request);
  }
  // The "^as" format needs a null-terminated array and copies its strings, so this local array
  // need not outlive the call.
  const gchar* uris[] = {request->uri.c_str(), nullptr};
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_shown, request);
  // The pending call keeps its own reference to the connection.
  g_object_unref(bus);
}

}  // namespace

void GtkShell::reveal(const std::filesystem::path& entry) { reveal_and_tell(entry, {}); }

// `done` runs before this returns if no URI can be built, otherwise later from the posted work.
void GtkShell::reveal_and_tell(const std::filesystem::path& entry, std::function<void(Status)> done) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(entry, ec);
  gchar* uri = ec ? nullptr : g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
  gchar* folder_uri = ec ? nullptr : g_filename_to_uri(absolute.parent_path().c_str(), nullptr, nullptr);
  if (uri && folder_uri) {
    // The request copies both URIs into its own strings, so the originals can be freed below while
    // it is still pending.
    auto* request = new RevealRequest{uri, folder_uri, absolute.parent_path().string(), std::move(done)};
    post_to_main([request] { g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request); });
  } else if (done) {
    done(fail(ErrorCode::NotFound, "No file manager could show the folder: {}", absolute.parent_path().string()));
  }
  g_free(uri);
  g_free(folder_uri);
}

}  // namespace plenatrix::gtk

// The bundle icons as GTK's default window icon list, and the tray's copy of the largest one.
#include "platform/gtk/app_icon.h"

#include <gtk/gtk.h>

#include "core/file_io.h"
#include "embedded/app_icon_files.h"  // generated from platform/install/icons/

namespace plenatrix::gtk {

// Passes the embedded icons to GTK as its process-wide default icon list, and on request encodes
// the widest icon of that list as a PNG file. The list is the only link between the two functions,
// so the export needs it to be filled first.
int install_default_window_icon() {
  GList* icons = nullptr;
  int count = 0;
  for (const auto& file : app_icon_files()) {
    GInputStream* stream =
        g_memory_input_stream_new_from_data(file.bytes.data(), static_cast<gssize>(file.bytes.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    // An icon that cannot be decoded is skipped and not counted; the others are still used.
    if (pixbuf == nullptr) continue;
    icons = g_list_append(icons, pixbuf);
    ++count;
  }
  if (icons != nullptr) gtk_window_set_default_icon_list(icons);
  // GTK holds its own references by now, so both the list and our references are released.
  g_list_free_full(icons, g_object_unref);
  return count;
}

Result<std::filesystem::path> export_default_window_icon(const std::filesystem::path& folder, const std::string& name) {
  GList* icons = gtk_window_get_default_icon_list();
  GdkPixbuf* largest = nullptr;
  for (GList* item = icons; item != nullptr; item = item->next) {
    auto* pixbuf = GDK_PIXBUF(item->data);
    if (largest == nullptr || gdk_pixbuf_get_width(pixbuf) > gdk_pixbuf_get_width(largest)) largest = pixbuf;
  }
  if (largest == nullptr) {
    // The list cells are ours but the pixbufs belong to GTK, so they are not unreferenced here.
    g_list_free(icons);
    return fail("No default window icon");
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool saved = gdk_pixbuf_save_to_buffer(largest, &buffer, &size, "png", &error, nullptr);
  g_list_free(icons);
  if (!saved) {
    std::string text = error ? error->message : "cannot encode the icon";
    g_clear_error(&error);
    return fail(text);
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  auto target = folder / (name + ".png");
  auto written = write_file_whole(target, std::string_view(buffer, size));
  // Freed before the result is looked at, so both outcomes release it.
  g_free(buffer);
  if (!written) return written.failure();
  return target;
}

}  // namespace plenatrix::gtk

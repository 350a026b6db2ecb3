// Offering files on the clipboard, as a file manager's "copy" does: text/uri-list and
// x-special/gnome-copied-files. This process serves them until another owner takes the clipboard.
#include <memory>
#include <string>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"

namespace plenatrix::gtk {

namespace {

// Turns paths into file URIs and offers them lazily: GTK gets two callbacks and a heap-allocated
// list, and the text is built only when a paste asks for it. The number registered with a target
// comes back as info and picks the format. The list passes from offer_files to the main thread and
// then to GTK, which has release delete it.
enum Target : guint { UriList = 1, GnomeCopiedFiles = 2 };

void provide(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
  const auto& uris = *static_cast<std::vector<std::string>*>(data);
  std::string text;
  if (info == GnomeCopiedFiles) {
    // Two files give three lines, "copy" and the two URIs, with no line end after the last; the
    // other format ends every URI with CRLF.
    text = "copy";
    for (const auto& uri : uris) text += "\n" + uri;
  } else {
    for (const auto& uri : uris) text += uri + "\r\n";
  }
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8,
                         reinterpret_cast<const guchar*>(text.data()), static_cast<gint>(text.size()));
}

void release(GtkClipboard*, gpointer data) { delete static_cast<std::vector<std::string>*>(data); }

}  // namespace

void GtkShell::offer_files(const std::vector<std::filesystem::path>& files) {
  auto uris = std::make_unique<std::vector<std::string>>();
  for (const auto& file : files) {
    std::error_code ec;
    // g_filename_to_uri accepts absolute paths only.
    auto absolute = std::filesystem::absolute(file, ec);
    if (ec) continue;
    if (gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr)) {
      uris->push_back(uri);
      g_free(uri);
    }
  }
  // With nothing to offer, the clipboard keeps its present content.
  if (uris->empty()) return;
  post_to_main([uris = uris.release()] {
    static const GtkTargetEntry targets[] = {
        {const_cast<gchar*>("text/uri-list"), 0, UriList},
        {const_cast<gchar*>("x-special/gnome-copied-files"), 0, GnomeCopiedFiles},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // GTK ignores the callbacks when this fails, so release will not run and the list is deleted
    // here.
    if (!gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets), provide, release, uris)) delete uris;
  });
}

}  // namespace plenatrix::gtk

// The native file dialogs of the GTK shell: one file, several files, one folder.
// GtkFileChooserNative goes through the desktop portal where one runs; the dialog is shown without a
// nested main loop, so neither the GTK main thread nor a runtime worker waits while the user chooses.
#include <string>

#include "core/media_formats.h"
#include "core/text.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/main_thread.h"

namespace plenatrix::gtk {
using nlohmann::json;

namespace {

GtkFileFilter* media_filter() {
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Media Files");
  for (const std::string& pattern : media_file_filter_patterns()) gtk_file_filter_add_pattern(filter, pattern.c_str());
  return filter;
}

struct PendingDialog {
  DialogKind kind;
  std::function<void(json)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  json answer = pending->kind == DialogKind::ManyFiles ? json::array() : json(nullptr);
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item != nullptr; item = item->next) {
      std::string path = to_utf8_lossy(static_cast<const char*>(item->data));
      if (pending->kind == DialogKind::ManyFiles) {
        answer.push_back(path);
      } else if (answer.is_null()) {
        answer = path;
      }
    }
    g_slist_free_full(names, g_free);
  }
  auto done = std::move(pending->done);
  delete pending;
  g_object_unref(dialog);
  done(std::move(answer));
}

}  // namespace

void GtkShell::choose(DialogKind kind, std::function<void(json)> done) {
  post_to_main([this, kind, done = std::move(done)]() mutable {
    GtkFileChooserAction action =
        kind == DialogKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWindow* parent = window_ && gtk_widget_get_visible(GTK_WIDGET(window_)) ? window_ : nullptr;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, parent, action, nullptr, nullptr);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (kind == DialogKind::ManyFiles) gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    if (kind != DialogKind::Folder) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), media_filter());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
    auto* pending = new PendingDialog{kind, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
}

}  // namespace plenatrix::gtk

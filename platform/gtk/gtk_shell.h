// The desktop shell of the GTK window: window operations, file dialogs, reveal, clipboard, URLs, restart.
// Every GTK call happens on the GTK main thread; the public operations may be called from any thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/desktop_shell.h"
#include "platform/window_fit.h"

namespace plenatrix::gtk {

class GtkShell final : public DesktopShell {
 public:
  explicit GtkShell(std::vector<std::string> argv);

  // The main window the window operations act on; its present default size and resizability are the
  // starting request. Main thread.
  void attach_window(GtkWindow* window);
  GtkWindow* window() const { return window_; }

  bool has_desktop() const override { return true; }
  Result<nlohmann::json> window_operation(std::string_view operation, const nlohmann::json& args) override;
  void choose(DialogKind kind, std::function<void(nlohmann::json)> done) override;
  void reveal(const std::filesystem::path& entry) override;
  void offer_files(const std::vector<std::filesystem::path>& files) override;
  void open_url(const std::string& url) override;
  [[noreturn]] void restart() override;

  // A launch's files (absolute paths; none when it only asks for the window): shows the window, raised and
  // focused, and keeps the files for the page, which takes them with the window operation
  // "take_opened_files" ({"paths": [...], "missing": [...]}, the paths with nothing there apart). The
  // files of a launch replace those the page has not taken yet. Main thread.
  void open_files(const std::vector<std::string>& files);

 private:
  Result<nlohmann::json> operate(const std::string& operation, const nlohmann::json& args);  // main thread
  // Fits the page's request into the work area and gives the window its limits; with `resize` also
  // its size, moving it so that it stays inside the work area.
  void apply_geometry(bool resize);

  std::vector<std::string> argv_;
  GtkWindow* window_ = nullptr;
  WindowGeometry requested_;         // what the page asked for, before fitting
  nlohmann::json opened_ = nullptr;  // the last launch's files until the page takes them
};

// Shows the window, centres it on its monitor and gives it the keyboard focus. Main thread.
void show_centred(GtkWindow* window);
// Moves the window to the centre of the work area of its monitor. Main thread.
void centre_window(GtkWindow* window);
// The work area of the window's monitor (the primary or first monitor before the window is shown);
// an empty rectangle when the display has no monitor. Main thread.
GdkRectangle work_area(GtkWindow* window);

// True for the URLs the page may open with the default handler: http://, https://, mailto:, tel:.
bool page_may_open(const std::string& url);

// The local paths of a text/uri-list (file: URIs only, in order).
std::vector<std::string> paths_of_uri_list(const std::string& uri_list);

}  // namespace plenatrix::gtk

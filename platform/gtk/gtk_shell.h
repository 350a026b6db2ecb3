// The desktop shell of the GTK window: window operations, file dialogs, reveal, clipboard, URLs, restart.
// Every GTK call happens on the GTK main thread; the public operations may be called from any thread.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "core/desktop_shell.h"

namespace plenatrix::gtk {

class GtkShell final : public DesktopShell {
 public:
  explicit GtkShell(std::vector<std::string> argv);

  // The main window the window operations act on. Main thread.
  void attach_window(GtkWindow* window);
  GtkWindow* window() const { return window_; }

  bool has_desktop() const override { return true; }
  Result<nlohmann::json> window_operation(std::string_view operation, const nlohmann::json& args) override;
  void choose(DialogKind kind, std::function<void(nlohmann::json)> done) override;
  void reveal(const std::filesystem::path& entry) override;
  void offer_files(const std::vector<std::filesystem::path>& files) override;
  void open_url(const std::string& url) override;
  [[noreturn]] void restart() override;

 private:
  Result<nlohmann::json> operate(const std::string& operation, const nlohmann::json& args);  // main thread
  void apply_size_limits();

  std::vector<std::string> argv_;
  GtkWindow* window_ = nullptr;
  int min_width_ = 0, min_height_ = 0, max_width_ = 0, max_height_ = 0;
};

// Shows the window, centres it on its monitor and gives it the keyboard focus. Main thread.
void show_centred(GtkWindow* window);
// Moves the window to the centre of the work area of its monitor. Main thread.
void centre_window(GtkWindow* window);

// True for the URLs the page may open with the default handler: http://, https://, mailto:, tel:.
bool page_may_open(const std::string& url);

// The local paths of a text/uri-list (file: URIs only, in order).
std::vector<std::string> paths_of_uri_list(const std::string& uri_list);

}  // namespace plenatrix::gtk

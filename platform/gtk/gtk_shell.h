// The desktop shell of the GTK window: window operations, file dialogs, reveal, clipboard, URLs, desktop
// notices, restart.
// Every GTK call happens on the GTK main thread; the public operations may be called from any thread.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/desktop_shell.h"
#include "platform/gtk/notifications.h"
#include "platform/window_fit.h"

namespace plenatrix::gtk {

class GtkShell final : public DesktopShell {
 public:
  explicit GtkShell(std::vector<std::string> argv);

  // The main window the window operations act on; its present default size and resizability are the
  // starting request. Main thread.
  void attach_window(GtkWindow* window);
  GtkWindow* window() const { return window_; }

  // What ending the application needs from the application around the window.
  struct Closing {
    std::function<std::size_t()> running_jobs;  // how many jobs run now
    std::function<void()> ask;                  // asks the user whether to quit and stop them
    std::function<void()> quit;                 // ends the application
  };
  // Set once, on the main thread, before the window is closed the first time. Without it closing only hides.
  void set_closing(Closing closing) { closing_ = std::move(closing); }

  bool has_desktop() const override { return true; }
  Status set_window_size(WindowSize which, int width, int height) override;
  Status set_window_resizable(bool resizable) override;
  Status set_window_background(const std::string& colour) override;
  Status centre_window() override;
  Status minimize_window() override;
  // The window manager's close request and the page's ✕: with a tray host on the session bus the window
  // hides (the tray brings it back); without one the application ends as quit_application(false) does.
  Status close_window() override;
  // Ends the application; while jobs run and not `confirmed`, asks the user first instead.
  Status quit_application(bool confirmed) override;
  Status start_window_drag() override;
  Result<std::optional<OpenedFiles>> take_opened_files() override;
  Status open_page_link(const std::string& url) override;
  void choose(DialogKind kind, std::function<void(nlohmann::json)> done) override;
  void reveal(const std::filesystem::path& entry) override;
  // The file manager over D-Bus (org.freedesktop.FileManager1 ShowItems); when none answers, the folder opened
  // with its default handler; failing both, "No file manager could show the folder: <folder>".
  void reveal_and_tell(const std::filesystem::path& entry, std::function<void(Status)> done) override;
  void offer_files(const std::vector<std::filesystem::path>& files) override;
  void open_url(const std::string& url) override;
  void open_file(const std::filesystem::path& file) override;
  bool window_active() const override { return *window_active_; }
  void notify(const DesktopNotice& notice) override { notices_.send(notice); }
  [[noreturn]] void restart() override;

  // A launch's files (absolute paths; none when it only asks for the window): shows the window, raised and
  // focused, and keeps the files for the page, which takes them with the window operation
  // "take_opened_files" (take_opened_files(): the paths with nothing there apart). The
  // files of a launch replace those the page has not taken yet. Main thread.
  void open_files(const std::vector<std::string>& files);

 private:
  // Runs `work` on the main thread with the window attached; fails "The window is not there" without one.
  template <class Work>
  auto on_window(Work work) -> std::invoke_result_t<Work&>;
  // Fits the page's request into the work area and gives the window its limits; with `resize` also
  // its size, moving it so that it stays inside the work area.
  void apply_geometry(bool resize);
  // close_window() and quit_application() on the main thread.
  void close_now();
  void quit_now(bool confirmed);

  std::vector<std::string> argv_;
  GtkWindow* window_ = nullptr;
  WindowGeometry requested_;  // what the page asked for, before fitting
  Closing closing_;
  std::optional<OpenedFiles> opened_;  // the last launch's files until the page takes them
  std::shared_ptr<std::atomic<bool>> window_active_ = std::make_shared<std::atomic<bool>>(false);
  NotificationSender notices_{[this](const std::filesystem::path& entry) { reveal(entry); }};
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

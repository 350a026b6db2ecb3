// What the host asks of the desktop around it: the window's operations, dialogs, reveal, clipboard, URLs, restart.
// The platform layer implements it: the GTK shell for the window, the headless shell for `--headless` and `call`.
#pragma once

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace plenatrix {

enum class DialogKind { OneFile, ManyFiles, Folder };

// A desktop notification: title and body as plain text, and the entry its default action shows in its
// folder (none: no action), with that action's label.
struct DesktopNotice {
  std::string title;
  std::string body;
  std::optional<std::filesystem::path> reveal;
  std::string action_label;
};

// Which of the window's sizes the page sets: its lower limit, its upper limit or the size itself.
enum class WindowSize { Minimum, Maximum, Current };

// A launch's files for the page: the absolute paths that exist, and those with nothing there.
struct OpenedFiles {
  std::vector<std::string> paths;
  std::vector<std::string> missing;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // True when a desktop session (a window) is there.
  virtual bool has_desktop() const = 0;

  // The window operations the page asks for (their table is app/window_operations.cpp). A shell without a
  // window does nothing and succeeds; the GTK shell fails them with "The window is not there" until its
  // window is attached. Called from any thread.
  virtual Status set_window_size(WindowSize which, int width, int height) { return Done{}; }
  virtual Status set_window_resizable(bool resizable) { return Done{}; }
  // The colour the window shows where the page has not painted, as a CSS colour; an unreadable one fails
  // with "invalid color".
  virtual Status set_window_background(const std::string& colour) { return Done{}; }
  virtual Status centre_window() { return Done{}; }
  virtual Status minimize_window() { return Done{}; }
  // The window's close: hides it when a tray can bring it back, else ends the application as
  // quit_application(false) does.
  virtual Status close_window() { return Done{}; }
  // Ends the application; while jobs run and not `confirmed`, asks the user first (the page hears
  // "quit-requested" and answers with `confirmed`) instead.
  virtual Status quit_application(bool confirmed) { return Done{}; }
  // Moves the window with the pointer while its button is held; nothing when it went up already.
  virtual Status start_window_drag() { return Done{}; }
  // The files of the last launch that the page has not taken yet, forgotten once taken; nothing without a
  // window.
  virtual Result<std::optional<OpenedFiles>> take_opened_files() { return std::optional<OpenedFiles>{}; }
  // Opens a link the page shows (only those page_may_open allows) with the default handler.
  virtual Status open_page_link(const std::string& url) { return Done{}; }

  // Opens a native dialog on a thread of its own; `done` receives the chosen path (string), the
  // paths (array), or null / [] when cancelled. Called from any thread; `done` may run on any thread.
  virtual void choose(DialogKind kind, std::function<void(nlohmann::json)> done) = 0;

  // Shows the entry in its folder, selected. Failures are ignored.
  virtual void reveal(const std::filesystem::path& entry) = 0;

  // Opens a file with the desktop's default application for it. Failures are ignored; without a desktop
  // session: nothing.
  virtual void open_file(const std::filesystem::path& file) {}

  // Shows the entry as reveal() does and tells `done` how that went: Done once the file manager or the folder's
  // default handler took it, else why nothing could show it. A shell that shows nothing (no window) says Done.
  // Called from any thread; `done` may run on any thread.
  virtual void reveal_and_tell(const std::filesystem::path& entry, std::function<void(Status)> done) {
    reveal(entry);
    done(Done{});
  }

  // Offers files on the clipboard (text/uri-list and x-special/gnome-copied-files). Failures ignored.
  virtual void offer_files(const std::vector<std::filesystem::path>& files) = 0;

  // Opens a URL with the system's default handler.
  virtual void open_url(const std::string& url) = 0;

  // True while the window is shown and has the keyboard focus. Without a window: false.
  virtual bool window_active() const { return false; }

  // Shows a desktop notification. Called from any thread; failures are ignored. Without a desktop
  // session there is nobody to tell: nothing is sent.
  virtual void notify(const DesktopNotice& notice) {}

  // Starts the same executable with the same arguments and ends this process with exit code 0.
  [[noreturn]] virtual void restart() = 0;
};

}  // namespace plenatrix

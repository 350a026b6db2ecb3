// What the host asks of the desktop around it: window operations, dialogs, reveal, clipboard, URLs, restart.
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

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // True when a desktop session (a window) is there.
  virtual bool has_desktop() const = 0;

  // A window operation the page asks for ("set_size", "center", "minimize", "close", ...).
  virtual Result<nlohmann::json> window_operation(std::string_view operation, const nlohmann::json& args) = 0;

  // Opens a native dialog on a thread of its own; `done` receives the chosen path (string), the
  // paths (array), or null / [] when cancelled. Called from any thread; `done` may run on any thread.
  virtual void choose(DialogKind kind, std::function<void(nlohmann::json)> done) = 0;

  // Shows the entry in its folder, selected. Failures are ignored.
  virtual void reveal(const std::filesystem::path& entry) = 0;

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

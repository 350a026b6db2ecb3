// What the host asks of the desktop around it: window operations, dialogs, reveal, clipboard, URLs, restart.
// The GTK shell implements it for the window; the headless shell for `--headless` and `call`.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/result.h"

namespace plenatrix {

enum class DialogKind { OneFile, ManyFiles, Folder };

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

  // Starts the same executable with the same arguments and ends this process with exit code 0.
  [[noreturn]] virtual void restart() = 0;
};

// The shell without a desktop: window operations succeed and do nothing, dialogs answer as cancelled,
// and the clipboard, revealing and opening URLs are left alone.
std::unique_ptr<DesktopShell> make_headless_shell(std::vector<std::string> argv);

// Replaces this process by the same executable with the given arguments; exits 0 if that fails.
[[noreturn]] void restart_process(const std::vector<std::string>& argv);

}  // namespace plenatrix

// The shell without a desktop, and restarting the process; both used by every kind of host.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/desktop_shell.h"

namespace plenatrix {

// The shell without a desktop: window operations succeed and do nothing, dialogs answer as cancelled,
// and the clipboard, revealing, opening URLs and desktop notices are left alone (no window: never active).
std::unique_ptr<DesktopShell> make_headless_shell(std::vector<std::string> argv);

// Replaces this process by the same executable with the given arguments; exits 0 if that fails.
[[noreturn]] void restart_process(const std::vector<std::string>& argv);

}  // namespace plenatrix

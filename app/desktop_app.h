// The desktop application: the GTK window with the page, the tray icon and the services.
#pragma once

#include <string>
#include <vector>

namespace plenatrix {

// True when a desktop session is there to show a window on.
bool desktop_session_available();

// Runs the desktop application until "Quit"; returns the process exit code.
int run_desktop_app(const std::vector<std::string>& argv);

}  // namespace plenatrix

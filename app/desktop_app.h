// The desktop application: the GTK window with the page, the tray icon and the services.
#pragma once

#include <string>
#include <vector>

namespace plenatrix {

// What a launch of the window asks for: `plenatrix [--automation] [--] [FILE...]`.
struct WindowLaunch {
  bool automation = false;
  std::vector<std::string> files;  // as given; relative ones count from the working folder
};

// True when a desktop session is there to show a window on.
bool desktop_session_available();

// Runs the desktop application until "Quit"; returns the process exit code. When the window of another
// instance runs in this session, hands the launch's files to it instead and returns 0 at once.
int run_desktop_app(const std::vector<std::string>& argv, const WindowLaunch& launch);

}  // namespace plenatrix

// The start-up step of the desktop application: the tray menu, the background services and the tray icon.
#pragma once

#include <functional>

#include "core/result.h"

namespace plenatrix::gtk {

struct TrayActions {
  std::function<void()> open;    // "Open Converter": show, centre, focus
  std::function<void()> toggle;  // the indicator's secondary activation: hide when shown, else open
  std::function<void()> quit;    // "Quit": end the application with exit code 0
};

// Runs once on the GTK main thread: creates the menu items "Open Converter" and "Quit" and the menu,
// calls `start_services`, then builds the tray icon from the default window icon. Fails with
// "No default window icon" when there is none, or with the indicator's error.
Status run_startup_step(TrayActions actions, const std::function<void()>& start_services);

}  // namespace plenatrix::gtk

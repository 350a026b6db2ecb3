// Desktop notifications through org.freedesktop.Notifications on the session bus, and whether the main
// window is in front (shown, not minimised, with the keyboard focus).
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/desktop_shell.h"

namespace plenatrix::gtk {

// Sends notices and answers their default action ("default" in ActionInvoked) with `reveal` of the
// notice's file, for the notices this sender sent. Usable from any thread; the bus is used on the GTK main
// thread. Without a session bus or a notification service nothing is shown.
class NotificationSender {
 public:
  explicit NotificationSender(std::function<void(const std::filesystem::path&)> reveal);
  ~NotificationSender();
  NotificationSender(const NotificationSender&) = delete;
  NotificationSender& operator=(const NotificationSender&) = delete;

  void send(const DesktopNotice& notice);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// Keeps `active` equal to whether `window` is shown, not minimised and focused, for as long as the window
// lives. Main thread.
void follow_window_activity(GtkWindow* window, std::shared_ptr<std::atomic<bool>> active);

}  // namespace plenatrix::gtk

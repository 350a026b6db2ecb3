// Whether the desktop shows tray icons: a StatusNotifier host registered with the watcher on the session bus.
#pragma once

namespace plenatrix::gtk {

// True when org.kde.StatusNotifierWatcher is on the session bus and says a host is registered
// (IsStatusNotifierHostRegistered); false without a bus, without a watcher or without a host. Asks the
// bus each time (a tray host may come and go), waiting at most a second. Any thread.
bool status_notifier_host_present();

}  // namespace plenatrix::gtk

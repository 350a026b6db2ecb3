// One window instance per session: the window's launches claim the application id on the session bus
// (GtkApplication); a later launch hands its files to the instance that holds the id and ends.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace plenatrix::gtk {

// The application id on the session bus; the launcher entry is named after it.
inline constexpr const char* kApplicationId = "com.brindlewick.plenatrix";

enum class Claim {
  Instance,    // this process is the instance and goes on to start the host
  HandedOver,  // another instance has the launch now; this process ends
};

// Claims the application id for this process (GTK initialised, main thread). When another instance
// holds it, hands `files` (absolute paths) to that instance, or asks it to show its window when there
// are none, and answers HandedOver; with `may_hand_over` false this process goes on without the id
// instead. Without a session bus, or when the bus refuses, answers Instance: no uniqueness then.
Claim claim_instance(const std::vector<std::string>& files, bool may_hand_over);

// Calls `launch` on the main thread for every later launch that reaches this instance, with that launch's
// files (none when it only asks for the window). Main thread, after claim_instance.
void receive_launches(std::function<void(const std::vector<std::string>&)> launch);

// Gives the application id up at once, so that a new process image (a restart) can claim it. Any thread.
void release_instance();

}  // namespace plenatrix::gtk

// The first frame of page content in a process's window, seen by grabbing the window's pixels from the X server.
#include "bench/window/screen_watch.h"

#include <thread>

#include "tests/platform/desktop_probe.h"

namespace plenatrix::bench {

std::optional<FirstContent> wait_first_content(pid_t pid, double seconds, int blank_colours) {
  using Clock = std::chrono::steady_clock;
  // A window may go away between listing and grabbing it (GTK's short-lived helper windows do): such a
  // request fails and the next poll looks again, instead of Xlib's default handler ending this process.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  testing::XProbe x;
  auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  std::optional<Window> window;
  while (Clock::now() < deadline) {
    if (!window) window = x.find(pid, "Plenatrix");
    if (window && x.mapped(*window)) {
      auto at = Clock::now();
      if (x.colour_count(*window) > static_cast<size_t>(blank_colours)) {
        auto attributes = x.attributes(*window);
        return FirstContent{at, attributes.width, attributes.height};
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::nullopt;
}

}  // namespace plenatrix::bench

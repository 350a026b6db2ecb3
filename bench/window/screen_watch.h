// Watching the X screen for a process's main window and the first frame in which it shows page content.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

namespace plenatrix::bench {

struct FirstContent {
  std::chrono::steady_clock::time_point at;  // when the grab that saw the content was taken
  int width;                                 // the window's size then
  int height;
};

// Polls the screen (every ~2 ms) until the top-level window "main" of process `pid` is viewable and its pixels
// (every 4th in each direction) hold more than `blank_colours` colours; gives up after `seconds`. Until the
// page has painted, the window is one or two flat colours (the view's background, GTK's background while the
// window takes its size); the page's first frame has its frame, title, loader and text in dozens of colours.
// So the first grab past the threshold is the first frame of page content as the user sees it.
std::optional<FirstContent> wait_first_content(pid_t pid, double seconds = 60, int blank_colours = 8);

}  // namespace plenatrix::bench

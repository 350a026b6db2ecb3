// Fitting requested window sizes into a monitor's work area.
#include "platform/window_fit.h"

#include <algorithm>
#include <cmath>

namespace plenatrix {

namespace {

// Shrinks a requested window to a work area and, separately, keeps a position inside one. One
// factor, never above 1, is applied to size and limits alike, and each result is then capped at
// the area. Zero passes through, while a positive length never rounds down below 1.
int scaled(int pixels, double factor) {
  return pixels > 0 ? std::max(1, static_cast<int>(std::lround(pixels * factor))) : 0;
}

// A limit no larger than the area; 0 (no limit) stays 0.
int within(int pixels, int area) { return pixels > 0 && area > 0 ? std::min(pixels, area) : pixels; }

}  // namespace

WindowGeometry fit_to_work_area(const WindowGeometry& requested, int area_width, int area_height) {
  // The tighter direction decides: 1600x1000 on 1280x720 gives min(0.8, 0.72) = 0.72, so 1152x720.
  double factor = 1.0;
  if (area_width > 0 && requested.width > area_width) factor = std::min(factor, double(area_width) / requested.width);
  if (area_height > 0 && requested.height > area_height)
    factor = std::min(factor, double(area_height) / requested.height);

  WindowGeometry fitted = requested;
  fitted.width = within(scaled(requested.width, factor), area_width);
  fitted.height = within(scaled(requested.height, factor), area_height);
  if (!requested.resizable) {
    fitted.min_width = fitted.max_width = fitted.width;
    fitted.min_height = fitted.max_height = fitted.height;
    return fitted;
  }
  fitted.min_width = within(scaled(requested.min_width, factor), area_width);
  fitted.min_height = within(scaled(requested.min_height, factor), area_height);
  fitted.max_width = within(scaled(requested.max_width, factor), area_width);
  fitted.max_height = within(scaled(requested.max_height, factor), area_height);
  // A maximum below the minimum is raised to it; 0 stays unlimited.
  if (fitted.max_width > 0) fitted.max_width = std::max(fitted.max_width, fitted.min_width);
  if (fitted.max_height > 0) fitted.max_height = std::max(fitted.max_height, fitted.min_height);
  return fitted;
}

int keep_inside(int wanted, int size, int area_start, int area_size) {
  // Returning here also keeps clamp's upper bound above its lower one. With size 800 in an area
  // from 0 to 1280, wanted 1000 becomes 480.
  if (size >= area_size) return area_start;
  return std::clamp(wanted, area_start, area_start + area_size - size);
}

}  // namespace plenatrix

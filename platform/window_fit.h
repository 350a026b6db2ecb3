// Fitting the window sizes the page asks for into the work area of the window's monitor.
#pragma once

namespace plenatrix {

// A window's size, its size limits (0 where the page set none) and whether the user may resize it.
struct WindowGeometry {
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  int max_width = 0, max_height = 0;
  bool resizable = false;
};

// What the window gets for `requested` on a work area of `area_width` x `area_height` pixels: a size
// larger than the area is reduced by one factor in both directions, so the page keeps its
// proportions, and the limits shrink by the same factor. No limit exceeds the area. A window that is
// not resizable gets its size as both limits, whatever it was asked before.
WindowGeometry fit_to_work_area(const WindowGeometry& requested, int area_width, int area_height);

// The coordinate along one axis that keeps a window of `size` starting near `wanted` inside the
// area [area_start, area_start + area_size); a window larger than the area starts at its start.
int keep_inside(int wanted, int size, int area_start, int area_size);

}  // namespace plenatrix

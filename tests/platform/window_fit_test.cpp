// Fitting the page's window sizes into a work area: reduced in proportion, limits alongside, kept inside.
#include <gtest/gtest.h>

#include "platform/window_fit.h"

namespace plenatrix {
namespace {

// The expected sizes follow from one factor, the smaller of area/request for width and height and
// at most 1; it scales the limits too, and a maximum is then cut to the area.
TEST(WindowFit, LargerRequestsShrinkByOneFactorAndLimitsFollow) {
  struct Case {
    const char* what;
    WindowGeometry requested;
    // Zero for both means the area is unknown, and the request must come back untouched, even its
    // 1600 maximum height.
    int area_width, area_height;
    WindowGeometry fitted;
  };
  // In the first case 800/940 is about 0.851, so width 1000 becomes 851 and minimum height 400
  // becomes 340; maximum height 1600 would be 1362 and is cut to 800. Results round to the nearest
  // pixel: 475 * 480/720 = 316.7 gives 317. A limit of 0 means none and stays 0 if the window is
  // resizable.
  const Case cases[] = {
      {"video editor on 1280x800: height decides",
       {1000, 940, 1000, 400, 1000, 1600, true},
       1280,
       800,
       {851, 800, 851, 340, 851, 800, true}},
      {"portrait video editor fits 1280x800 exactly",
       {1160, 800, 1160, 400, 1160, 1600, true},
       1280,
       800,
       {1160, 800, 1160, 400, 1160, 800, true}},
      {"portrait video editor on 1024x768: width decides",
       {1160, 800, 1160, 400, 1160, 1600, true},
       1024,
       768,
       {1024, 706, 1024, 353, 1024, 768, true}},
      {"main panel fits: unchanged",
       {475, 720, 475, 720, 475, 720, false},
       1280,
       800,
       {475, 720, 475, 720, 475, 720, false}},
      {"fixed window: its size is both limits",
       {475, 720, 300, 300, 0, 0, false},
       1280,
       800,
       {475, 720, 475, 720, 475, 720, false}},
      {"fixed main panel on a 640x480 screen",
       {475, 720, 475, 720, 475, 720, false},
       640,
       480,
       {317, 480, 317, 480, 317, 480, false}},
      {"no limits asked: none given", {600, 650, 0, 0, 0, 0, true}, 1280, 800, {600, 650, 0, 0, 0, 0, true}},
      {"no work area known: as asked",
       {1000, 940, 1000, 400, 1000, 1600, true},
       0,
       0,
       {1000, 940, 1000, 400, 1000, 1600, true}},
  };
  for (const Case& c : cases) {
    // Names the table row in a failure, since the expectations below are shared by all rows.
    SCOPED_TRACE(c.what);
    WindowGeometry got = fit_to_work_area(c.requested, c.area_width, c.area_height);
    EXPECT_EQ(got.width, c.fitted.width);
    EXPECT_EQ(got.height, c.fitted.height);
    EXPECT_EQ(got.min_width, c.fitted.min_width);
    EXPECT_EQ(got.min_height, c.fitted.min_height);
    EXPECT_EQ(got.max_width, c.fitted.max_width);
    EXPECT_EQ(got.max_height, c.fitted.max_height);
    EXPECT_EQ(got.resizable, c.fitted.resizable);
  }
}

// Arguments are position, window length, area start and area length along one axis, so the far
// edge is start plus length.
TEST(WindowFit, KeepsTheWindowInsideTheArea) {
  EXPECT_EQ(keep_inside(300, 851, 0, 1280), 300);  // already inside
  // 1280 - 851 = 429 is the last position that fits.
  EXPECT_EQ(keep_inside(600, 851, 0, 1280), 429);  // would run past the right edge
  EXPECT_EQ(keep_inside(-40, 851, 0, 1280), 0);    // left of the area
  // When the window cannot fit, the area's start wins over its end, so the window's top stays
  // reachable.
  EXPECT_EQ(keep_inside(10, 800, 27, 773), 27);    // larger than the area (below a top panel)
  // 500 + 300 meets the end at 27 + 773 = 800 exactly, which still counts as inside.
  EXPECT_EQ(keep_inside(500, 300, 27, 773), 500);
  EXPECT_EQ(keep_inside(700, 300, 27, 773), 500);  // bottom edge at the area's end
}

}  // namespace
}  // namespace plenatrix

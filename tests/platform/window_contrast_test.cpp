// Contrast as the real window paints it: in each theme, every control of the Options screen (whatever the
// page holds: selects, fields, buttons, check boxes, switches) and the open list of each select, read from
// the X server's pixels, not from computed styles (WebKitGTK paints a native control with its own colours).
// A control's text is found by painting it once more with its text transparent: the pixels that change are
// the text, the same pixels of the second paint are what lies behind it. Text needs 4.5:1 against that, a
// control without text 3:1 against what surrounds it. A window under WebDriver takes no pointer input of
// its own and opens no list, so the open lists are read in a second, plain window driven by the X pointer
// at the places the first one measured. The grabs are left in build/window-contrast/.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "tests/platform/webdriver_session.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator<(const Rgb& o) const { return std::tie(r, g, b) < std::tie(o.r, o.g, o.b); }
  bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::string hex(Rgb c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c.r, c.g, c.b);
  return text;
}

double luminance(Rgb c) {
  auto channel = [](int v) {
    double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

double contrast(Rgb a, Rgb b) {
  double x = luminance(a), y = luminance(b);
  return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// A rectangle of the screen's pixels.
struct Grab {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// The pixels of `window` in the rectangle (x, y, width, height) of its own coordinates, clipped to it.
Grab grab(Display* display, Window window, int x, int y, int width, int height) {
  XWindowAttributes a{};
  XGetWindowAttributes(display, window, &a);
  int x0 = std::clamp(x, 0, a.width), y0 = std::clamp(y, 0, a.height);
  int x1 = std::clamp(x + width, 0, a.width), y1 = std::clamp(y + height, 0, a.height);
  Grab out;
  if (x1 <= x0 || y1 <= y0) return out;
  XImage* image = XGetImage(display, window, x0, y0, x1 - x0, y1 - y0, AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  for (int row = 0; row < out.height; ++row)
    for (int column = 0; column < out.width; ++column) {
      unsigned long p = XGetPixel(image, column, row);
      out.pixels.push_back({int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)});
    }
  XDestroyImage(image);
  return out;
}

void save_png(const Grab& g, const fs::path& path) {
  if (g.pixels.empty()) return;
  std::vector<guchar> bytes;
  for (const auto& p : g.pixels) bytes.insert(bytes.end(), {guchar(p.r), guchar(p.g), guchar(p.b)});
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(bytes.data(), GDK_COLORSPACE_RGB, FALSE, 8, g.width, g.height,
                                               g.width * 3, nullptr, nullptr);
  fs::create_directories(path.parent_path());
  gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
}

Rgb most_frequent(const std::vector<Rgb>& pixels) {
  std::map<Rgb, int> counts;
  for (const auto& p : pixels) ++counts[p];
  return std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; })->first;
}

// What a measurement found: the two colours, their ratio and how many text pixels it rests on.
struct Reading {
  Rgb text, background;
  double ratio = 0;
  size_t text_pixels = 0;
};

// The text of a control: the pixels that differ between `shown` and `hidden` (the same paint with the text
// transparent). Smoothed glyph edges blend the text's colour into what lies behind it, so every text pixel
// lies on the line from its background to the text's colour: the colour is the candidate such a line
// explains most pixels for (a colour emoji in the label explains few), the farthest of the near-best ones.
Reading text_reading(const Grab& shown, const Grab& hidden) {
  struct Pixel {
    Rgb shown, behind;
    double ratio;
  };
  std::vector<Pixel> changed;
  for (size_t i = 0; i < shown.pixels.size() && i < hidden.pixels.size(); ++i) {
    const Rgb a = shown.pixels[i], b = hidden.pixels[i];
    if (std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)}) < 12) continue;
    changed.push_back({a, b, contrast(a, b)});
  }
  Reading reading;
  reading.text_pixels = changed.size();
  if (changed.empty()) return reading;
  std::vector<Pixel> candidates = changed;
  std::sort(candidates.begin(), candidates.end(), [](auto& x, auto& y) { return x.ratio > y.ratio; });
  candidates.resize(std::min<size_t>(candidates.size(), 200));
  auto explains = [](const Pixel& p, Rgb text) {
    const double dx = text.r - p.behind.r, dy = text.g - p.behind.g, dz = text.b - p.behind.b;
    const double length = dx * dx + dy * dy + dz * dz;
    if (length < 1) return false;
    const double px = p.shown.r - p.behind.r, py = p.shown.g - p.behind.g, pz = p.shown.b - p.behind.b;
    const double share = (px * dx + py * dy + pz * dz) / length;
    const double ex = px - share * dx, ey = py - share * dy, ez = pz - share * dz;
    return share > 0 && share < 1.05 && ex * ex + ey * ey + ez * ez < 144;
  };
  std::vector<size_t> support;
  for (const auto& c : candidates)
    support.push_back(std::count_if(changed.begin(), changed.end(), [&](auto& p) { return explains(p, c.shown); }));
  const size_t most = *std::max_element(support.begin(), support.end());
  for (size_t i = 0; i < candidates.size(); ++i)
    if (support[i] * 10 >= most * 7 && candidates[i].ratio > reading.ratio) {
      reading.text = candidates[i].shown;
      reading.background = candidates[i].behind;
      reading.ratio = candidates[i].ratio;
    }
  return reading;
}

// A control without text: its most distinct pixel against the most common colour just around it.
Reading boundary_reading(const Grab& around, int margin) {
  std::vector<Rgb> ring;
  for (int y = 0; y < around.height; ++y)
    for (int x = 0; x < around.width; ++x)
      if (x < margin || y < margin || x >= around.width - margin || y >= around.height - margin)
        ring.push_back(around.at(x, y));
  Reading best;
  if (ring.empty()) return best;
  best.background = most_frequent(ring);
  for (int y = margin; y < around.height - margin; ++y)
    for (int x = margin; x < around.width - margin; ++x) {
      double r = contrast(around.at(x, y), best.background);
      if (r > best.ratio) best = {around.at(x, y), best.background, r, 0};
    }
  return best;
}

// An open list: each run of pixel rows that is not one flat colour is an entry (or its highlight); its
// text is the pixel farthest in contrast from the run's most common colour.
std::vector<Reading> list_readings(const Grab& list, int inset) {
  std::vector<Reading> entries;
  auto flat = [&](int y) {
    for (int x = inset + 1; x < list.width - inset; ++x)
      if (!(list.at(x, y) == list.at(inset, y))) return false;
    return true;
  };
  for (int y = inset; y < list.height - inset;) {
    if (flat(y)) {
      ++y;
      continue;
    }
    int end = y;
    while (end < list.height - inset && !flat(end)) ++end;
    // The run's background: the most common colour of the rows around it and in it.
    std::vector<Rgb> pixels;
    for (int row = std::max(inset, y - 2); row < std::min(list.height - inset, end + 2); ++row)
      for (int x = inset; x < list.width - inset; ++x) pixels.push_back(list.at(x, row));
    Reading r;
    r.background = most_frequent(pixels);
    for (int row = y; row < end; ++row)
      for (int x = inset; x < list.width - inset; ++x) {
        double ratio = contrast(list.at(x, row), r.background);
        if (ratio > r.ratio) {
          r.ratio = ratio;
          r.text = list.at(x, row);
        }
        if (!(list.at(x, row) == r.background)) ++r.text_pixels;
      }
    entries.push_back(r);
    y = end;
  }
  return entries;
}

// The mapped top-level windows of the display.
std::set<Window> mapped_windows(Display* display) {
  Window root_return, parent;
  Window* children = nullptr;
  unsigned count = 0;
  std::set<Window> found;
  XSync(display, False);
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) found.insert(children[i]);
  }
  if (children) XFree(children);
  return found;
}

// Every visible control of the Options screen: a selector that finds it again after a re-render, a name for
// the messages, its kind, and its rectangle in CSS pixels after scrolling it into view.
const char* kControls = R"(
  const screen = document.querySelector('#tabScreen');
  if (!screen || !document.querySelector('#engineBox')) return null;
  const path = (e) => {
    if (e.id) return '#' + CSS.escape(e.id);
    const parent = e.parentElement;
    return path(parent) + ' > :nth-child(' + ([...parent.children].indexOf(e) + 1) + ')';
  };
  const visible = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
  return [...screen.querySelectorAll('select, input, button, [role=switch], textarea')].filter(visible).map((e) => ({
    selector: path(e),
    name: e.id || e.getAttribute('aria-label') || (e.textContent || '').trim().slice(0, 24) || e.tagName.toLowerCase(),
    tag: e.tagName.toLowerCase(),
  }));
)";

// Scrolls the control into the middle of its screen and answers its rectangle once painted.
const char* kPlace = R"(
  const done = arguments[arguments.length - 1];
  const e = document.querySelector(arguments[0]);
  if (!e) { done(null); return; }
  e.scrollIntoView({ block: 'center', inline: 'nearest' });
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const r = e.getBoundingClientRect();
    done({ x: r.left, y: r.top, width: r.width, height: r.height, ratio: devicePixelRatio });
  }));
)";

// Makes the control's text (and placeholder) transparent, or gives it back, and waits for two frames.
const char* kHideText = R"(
  const done = arguments[arguments.length - 1];
  let style = document.querySelector('#contrastProbe');
  if (!style) {
    style = document.createElement('style');
    style.id = 'contrastProbe';
    document.head.appendChild(style);
  }
  style.textContent = arguments[0]
    ? arguments[0] + ', ' + arguments[0] + '::placeholder { -webkit-text-fill-color: transparent !important; }'
    : '';
  requestAnimationFrame(() => requestAnimationFrame(() => done(true)));
)";

// What the plain window is driven by, as the automated one measured it: the theme's button and the Options
// tab with the screen scrolled to its top, and each select's column and size in window device pixels and its
// face in full view. The Options screen is taller than the window, so the plain window's screen is scrolled
// with the wheel until that face shows in that column, and the select is clicked where it shows.
struct Target {
  int x = 0, y = 0;
};
struct ListProbe {
  std::string theme, name;
  Target theme_button, options_tab;
  int x = 0, width = 0, height = 0;
  Grab face;
};

const char* kCentreAtTop = R"(
  const done = arguments[arguments.length - 1];
  for (const e of document.querySelectorAll('.content, #tabScreen')) e.scrollTop = 0;
  requestAnimationFrame(() => requestAnimationFrame(() => {
    const r = document.querySelector(arguments[0])?.getBoundingClientRect();
    done(r ? { x: r.left, y: r.top, width: r.width, height: r.height, ratio: devicePixelRatio } : null);
  }));
)";

class WindowContrast : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kWebDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
    // No network: the release services are a closed local port, so the start-up's update fails at once.
    env_.set("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9");
    env_.set("PLENATRIX_API_HOST", "http://127.0.0.1:9");
    for (const char* tool : {"ffmpeg", "ffprobe"})
      fs::create_symlink(fs::path("/usr/bin") / tool, home_.tool_folder() / tool);
    fs::remove_all(shots_);
  }

  // The pointer rests outside the window, so that nothing shows its hover face.
  void pointer_away() {
    XTestFakeMotionEvent(x_.display(), -1, 1279, 1023, CurrentTime);
    XFlush(x_.display());
  }
  void click_at(Window window, Target at) {
    auto [left, top] = x_.position(window);
    XTestFakeMotionEvent(x_.display(), -1, left + at.x, top + at.y, CurrentTime);
    XFlush(x_.display());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(x_.display(), 1, True, CurrentTime);
    XFlush(x_.display());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(x_.display(), 1, False, CurrentTime);
    XFlush(x_.display());
  }
  Window window_of(pid_t pid) {
    std::optional<Window> found;
    eventually([&] { return (found = x_.find(pid, "Plenatrix")).has_value(); });
    if (!found) throw std::runtime_error("the application has no window");
    return *found;
  }

  TestHome home_;
  TakenReceiverPort receiver_port_;
  ScopedEnv env_;
  XProbe x_;
  const fs::path shots_ = fs::path(PLENATRIX_BINARY).parent_path() / "window-contrast";
};

void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

Target centre_of(const json& rect) {
  const double ratio = rect["ratio"];
  return {int((rect["x"].get<double>() + rect["width"].get<double>() / 2) * ratio),
          int((rect["y"].get<double>() + rect["height"].get<double>() / 2) * ratio)};
}

// The row of `column` (a grab as wide as `face`) where `face` shows, if it does: the best match under a mean
// difference of 4 per channel.
std::optional<int> row_of(const Grab& column, const Grab& face) {
  if (face.pixels.empty() || column.width != face.width) return std::nullopt;
  const double limit = 4.0 * 3 * face.pixels.size();
  std::optional<int> best;
  double best_sum = limit;
  for (int top = 0; top + face.height <= column.height; ++top) {
    double sum = 0;
    for (int y = 0; y < face.height && sum < best_sum; ++y)
      for (int x = 0; x < face.width; ++x) {
        const Rgb a = column.at(x, top + y), b = face.at(x, y);
        sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
    if (sum < best_sum) best_sum = sum, best = top;
  }
  return best;
}

// The mean difference per channel of two grabs of the same size (255 when the sizes differ).
double difference(const Grab& a, const Grab& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i)
    sum += std::abs(a.pixels[i].r - b.pixels[i].r) + std::abs(a.pixels[i].g - b.pixels[i].g) +
           std::abs(a.pixels[i].b - b.pixels[i].b);
  return sum / (3.0 * a.pixels.size());
}

TEST_F(WindowContrast, EveryOptionsControlAndOpenListIsReadableAsPaintedInEachTheme) {
  Display* display = x_.display();
  std::vector<ListProbe> lists;
  {
    WebDriverSession driver(home_.root() / "driver");
    ASSERT_TRUE(driver.started()) << driver.created().dump() << driver.driver_log();
    ASSERT_TRUE(eventually([&] { return driver.execute("return !!document.querySelector('.tab-bar')") == true; }, 120));
    const Window window = window_of(driver.application());
    pointer_away();
    for (const std::string theme : {"dark", "light", "neon"}) {
      SCOPED_TRACE(theme);
      ASSERT_TRUE(driver.click("[data-theme='" + theme + "']"));
      ASSERT_TRUE(driver.click("#optionsTab"));
      ASSERT_TRUE(eventually([&] {
        return driver.execute("return document.querySelector('.panel-container.theme-" + theme +
                              "') !== null && document.querySelector('#engineBox .engine-row') !== null") == true;
      }));
      settle();
      json controls;
      ASSERT_TRUE(eventually([&] { return (controls = driver.execute(kControls)).is_array(); }));
      ASSERT_GE(controls.size(), 5u) << controls.dump();  // the check button, three choices, the profile field …
      std::set<std::string> kinds;
      for (const auto& control : controls) {
        const std::string selector = control["selector"], name = control["name"], tag = control["tag"];
        SCOPED_TRACE(name + " (" + selector + ")");
        kinds.insert(tag);
        json rect = driver.execute_async(kPlace, {selector});
        ASSERT_TRUE(rect.is_object()) << rect.dump();
        settle();
        const double ratio = rect["ratio"];
        const int rx = int(std::floor(rect["x"].get<double>() * ratio));
        const int ry = int(std::floor(rect["y"].get<double>() * ratio));
        const int rw = int(std::ceil(rect["width"].get<double>() * ratio));
        const int rh = int(std::ceil(rect["height"].get<double>() * ratio));
        // What the control shows once two grabs in a row agree (the scroll and the last repaint are done).
        auto steady = [&] {
          Grab last = grab(display, window, rx, ry, rw, rh), now;
          for (int i = 0; i < 20; ++i, last = now) {
            settle();
            now = grab(display, window, rx, ry, rw, rh);
            if (difference(now, last) == 0) break;
          }
          return last;
        };
        Grab shown = steady();
        ASSERT_TRUE(shown.width == rw && shown.height == rh) << "the control lies outside the window";
        driver.execute_async(kHideText, {selector});
        // A control with text repaints without it; one without text never changes (then after 2 s).
        Grab hidden;
        for (int i = 0; i < 10; ++i) {
          hidden = steady();
          if (difference(hidden, shown) > 0) break;
        }
        driver.execute_async(kHideText, {""});
        save_png(shown, shots_ / (theme + "-" + name + ".png"));
        Reading text = text_reading(shown, hidden);
        if (text.text_pixels >= 6) {
          std::printf("%s %s: text %s on %s, %.2f:1\n", theme.c_str(), name.c_str(), hex(text.text).c_str(),
                      hex(text.background).c_str(), text.ratio);
          EXPECT_GE(text.ratio, 4.5) << theme << " " << name << ": text " << hex(text.text) << " on "
                                     << hex(text.background) << " as painted, " << text.ratio << ":1";
        } else {
          // No text (a check box, a switch without a label inside): its face or edge against what is around it.
          constexpr int kMargin = 4;
          Grab around = grab(display, window, rx - kMargin, ry - kMargin, rw + 2 * kMargin, rh + 2 * kMargin);
          Reading edge = boundary_reading(around, kMargin);
          std::printf("%s %s: %s against %s, %.2f:1\n", theme.c_str(), name.c_str(), hex(edge.text).c_str(),
                      hex(edge.background).c_str(), edge.ratio);
          EXPECT_GE(edge.ratio, 3.0) << theme << " " << name << ": " << hex(edge.text) << " against "
                                     << hex(edge.background) << " as painted, " << edge.ratio << ":1";
        }
        if (tag != "select") continue;
        ListProbe probe{theme, name};
        probe.theme_button = centre_of(driver.execute_async(kCentreAtTop, {"[data-theme='" + theme + "']"}));
        probe.options_tab = centre_of(driver.execute_async(kCentreAtTop, {"#optionsTab"}));
        probe.x = rx;
        probe.width = rw;
        probe.height = rh;
        probe.face = shown;
        lists.push_back(probe);
      }
      EXPECT_TRUE(kinds.count("select") && kinds.count("input") && kinds.count("button")) << controls.dump();
    }
  }

  // The open lists, in a plain window on the same home.
  ASSERT_FALSE(lists.empty()) << "the Options screen has no select";
  ChildProcess plain({PLENATRIX_BINARY}, home_.root() / "plain");
  const Window window = window_of(plain.pid());
  XWindowAttributes plain_size{};
  XGetWindowAttributes(display, window, &plain_size);
  // A few steps of the wheel over the screen's content, left of the controls (button 4 up, 5 down).
  auto wheel = [&](unsigned button, int steps) {
    auto [left, top] = x_.position(window);
    XTestFakeMotionEvent(display, -1, left + 30, top + plain_size.height / 2, CurrentTime);
    for (int i = 0; i < steps; ++i) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
      XFlush(display);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pointer_away();
  };
  std::string shown_theme;
  for (const auto& probe : lists) {
    SCOPED_TRACE(probe.theme + " " + probe.name);
    // The select's column of the window once two grabs in a row agree (a smooth scroll or a repaint is done).
    auto column = [&] {
      Grab last = grab(display, window, probe.x, 0, probe.width, plain_size.height), now;
      for (int i = 0; i < 20; ++i, last = now) {
        settle();
        now = grab(display, window, probe.x, 0, probe.width, plain_size.height);
        if (difference(now, last) == 0) break;
      }
      return last;
    };
    // Where the select shows as it did in the automated window: looked for on the screen as it is, then a
    // wheel step at a time down to its end, then once more from its top; once the start-up is done, the
    // theme's button and the Options tab take clicks (clicked, with the screen at its top, until the theme's
    // first select has shown).
    auto find = [&]() -> std::optional<int> {
      Grab now = column();
      for (int sweep = 0; sweep < 2; ++sweep) {
        if (sweep > 0 || shown_theme != probe.theme) {
          wheel(4, 60);
          now = column();
        }
        if (shown_theme != probe.theme) {
          click_at(window, probe.theme_button);
          click_at(window, probe.options_tab);
          pointer_away();
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          now = column();
        }
        for (int step = 0; step < 200; ++step) {
          if (auto row = row_of(now, probe.face)) {
            shown_theme = probe.theme;
            return row;
          }
          wheel(5, 1);
          Grab next = column();
          if (difference(next, now) == 0) break;  // the screen's end
          now = next;
        }
      }
      return std::nullopt;
    };
    // Clicked where it shows, once that is checked again right before the click; clicked again only when no
    // list opened (the page was still moving, or the click went elsewhere).
    std::optional<Window> list;
    std::optional<int> row;
    for (int attempt = 0; attempt < 3 && !list; ++attempt) {
      ASSERT_TRUE(eventually([&] { return (row = find()).has_value(); }, 60))
          << "the plain window does not show the select as the automated one did";
      if (row_of(column(), probe.face) != row) continue;
      auto before = mapped_windows(display);
      click_at(window, {probe.x + probe.width / 2, *row + probe.height / 2});
      eventually(
          [&] {
            for (Window w : mapped_windows(display))
              if (!before.count(w)) list = w;
            return list.has_value();
          },
          5);
      if (!list)
        std::printf("%s %s: no list opened on click %d at row %d\n", probe.theme.c_str(), probe.name.c_str(),
                    attempt + 1, *row);
    }
    ASSERT_TRUE(list.has_value()) << "no list opened";
    // Away from the entries, so that none is highlighted by the pointer (the chosen one may be).
    pointer_away();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    XWindowAttributes a{};
    XGetWindowAttributes(display, *list, &a);
    Grab open = grab(display, *list, 0, 0, a.width, a.height);
    save_png(open, shots_ / (probe.theme + "-" + probe.name + "-list.png"));
    auto entries = list_readings(open, 3);
    EXPECT_GE(entries.size(), 2u) << "the open list shows too few entries";
    for (size_t i = 0; i < entries.size(); ++i) {
      std::printf("%s %s open list, entry %zu: %s on %s, %.2f:1\n", probe.theme.c_str(), probe.name.c_str(), i + 1,
                  hex(entries[i].text).c_str(), hex(entries[i].background).c_str(), entries[i].ratio);
      EXPECT_GE(entries[i].ratio, 4.5) << probe.theme << " " << probe.name << " open list, entry " << i + 1 << ": "
                                       << hex(entries[i].text) << " on " << hex(entries[i].background) << ", "
                                       << entries[i].ratio << ":1";
    }
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), True, CurrentTime);
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Escape), False, CurrentTime);
    XFlush(display);
    EXPECT_TRUE(eventually([&] { return !mapped_windows(display).count(*list); }, 10));
  }
}

}  // namespace
}  // namespace plenatrix::testing

// The real window with its media and sizes: the editor's preview plays H.264/AAC and MP3 through
// WebKit's GStreamer, the streaming server's fragmented MP4 plays, a medium without a decoder gets the
// editor's inline notice (no alert) and Back still returns to the main size, the video editor fits a
// small screen, and the window starts in the dark theme's background instead of white.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>

#include "core/tool_runner.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/webdriver_session.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// The folder of GStreamer's plugins, found by the libav decoders' plugin.
fs::path gstreamer_plugin_folder() {
  for (const char* folder : {"/usr/lib/x86_64-linux-gnu/gstreamer-1.0", "/usr/lib/aarch64-linux-gnu/gstreamer-1.0",
                             "/usr/lib/gstreamer-1.0", "/usr/lib64/gstreamer-1.0"})
    if (fs::exists(fs::path(folder) / "libgstlibav.so")) return folder;
  return {};
}

fs::path make_media(const fs::path& path, const std::vector<std::string>& args) {
  std::vector<std::string> argv{"-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(path.string());
  auto made = run_blocking(ToolRequest{"ffmpeg", argv, {}});
  if (!made || !made->success()) throw std::runtime_error("ffmpeg could not make " + path.string());
  return path;
}

// A 12-second H.264/AAC MP4 with a moving picture and a tone.
fs::path make_h264_aac(const fs::path& path) {
  return make_media(path, {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=12", "-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=44100:duration=12", "-c:v", "libx264", "-preset",
                           "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

class WindowMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kWebDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
    // No network: the release services are a closed local port, so the start-up's update fails at once.
    env_.set("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9");
    env_.set("PLENATRIX_API_HOST", "http://127.0.0.1:9");
    // The streaming server and the exports use the tool folder's ffmpeg.
    fs::create_symlink("/usr/bin/ffmpeg", home_.tool_folder() / "ffmpeg");
    fs::create_symlink("/usr/bin/ffprobe", home_.tool_folder() / "ffprobe");
  }

  // Starts the application under WebDriver and waits until the start-up has shown the tabs.
  void start() {
    driver_ = std::make_unique<WebDriverSession>(home_.root() / "driver");
    ASSERT_TRUE(driver_->started()) << driver_->created().dump() << driver_->driver_log();
    ASSERT_TRUE(
        eventually([&] { return driver_->execute("return !!document.querySelector('.tab-bar')") == true; }, 120));
  }

  // Opens the editor on `file` the way the Cutter tab does.
  void open_editor(const fs::path& file) {
    json opened = driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "import('/cutter/editor.js').then((m) => m.openEditor(arguments[0])).then(() => done('open'),"
        "  (e) => done(String(e)));",
        json::array({file.string()}));
    ASSERT_EQ(opened, "open");
    ASSERT_TRUE(eventually([&] { return !driver_->find("#editor").empty(); }));
  }

  // The editor's media element: {time, paused, error code (0 for none)}, null when there is none.
  json media() {
    return driver_->execute_async(
        "const done = arguments[arguments.length - 1];"
        "import('/cutter/editor_state.js').then(({ state }) => {"
        "  const m = state.mediaElement;"
        "  done(m ? { time: m.currentTime, paused: m.paused, error: m.error ? m.error.code : 0 } : null);"
        "});");
  }

  bool plays_past(double seconds) {
    return eventually(
        [&] {
          json m = media();
          return m.is_object() && m["time"].get<double>() > seconds;
        },
        60);
  }

  // The editor's playback notice while it is shown, "" otherwise.
  std::string notice() {
    json text = driver_->execute(
        "const n = document.getElementById('playbackNotice'); return n && !n.hidden ? n.textContent : '';");
    return text.is_string() ? text.get<std::string>() : "";
  }

  bool alert_open() {
    json reply = driver_->request("GET", "/alert/text");
    return !(reply["value"].is_object() && reply["value"].value("error", "") == "no such alert");
  }

  ScopedEnv env_;
  TakenReceiverPort receiver_port_;
  TestHome home_;
  std::unique_ptr<WebDriverSession> driver_;
};

TEST_F(WindowMedia, EditorPlaysH264AacVideoAndMp3Audio) {
  const std::map<std::string, fs::path> files = {
      {"H.264/AAC MP4", make_h264_aac(home_.root() / "clip.mp4")},
      {"MP3",
       make_media(home_.root() / "tone.mp3",
                  {"-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=12", "-c:a", "libmp3lame"})},
  };
  start();
  for (const auto& [kind, file] : files) {
    SCOPED_TRACE(kind);
    open_editor(file);
    ASSERT_TRUE(driver_->click("#playBtn"));
    EXPECT_TRUE(plays_past(1.0)) << media().dump() << " " << notice();
    EXPECT_FALSE(alert_open());
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(media()["error"], 0);
    ASSERT_TRUE(driver_->click("#editorBackBtn"));
    ASSERT_TRUE(eventually([&] { return driver_->find("#editor").empty(); }));
  }
}

TEST_F(WindowMedia, StreamingServersFragmentedMp4PlaysInAVideoElement) {
  fs::path clip = make_h264_aac(home_.root() / "clip.mp4");
  start();
  // The page's own element, started by a user's click: the stream is the live fragmented MP4 that
  // ffmpeg writes for the streaming server.
  json port = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "import('/core.js').then(({ state }) => done(state.streamPort));");
  ASSERT_TRUE(port.is_number() && port.get<int>() > 0) << port.dump();
  json made = driver_->execute(
      "const video = document.createElement('video');"
      "video.id = 'streamed'; video.src = `http://127.0.0.1:${arguments[0]}/?file=${encodeURIComponent(arguments[1])}`;"
      "const button = document.createElement('button');"
      "button.id = 'playStream'; button.style = 'position:fixed;left:10px;top:300px;z-index:99;width:80px;height:40px';"
      "button.onclick = () => video.play().catch((e) => { window.streamError = String(e); });"
      "document.body.append(video, button); return true;",
      json::array({port, clip.string()}));
  ASSERT_EQ(made, true);
  ASSERT_TRUE(driver_->click("#playStream"));
  auto streamed = [&] {
    return driver_->execute(
        "const v = document.getElementById('streamed');"
        "return { time: v.currentTime, error: v.error ? v.error.code : 0, failed: window.streamError || '' };");
  };
  EXPECT_TRUE(eventually([&] { return streamed()["time"].get<double>() > 1.0; }, 60)) << streamed().dump();
  EXPECT_EQ(streamed()["error"], 0);
  EXPECT_EQ(streamed()["failed"], "");
}

TEST_F(WindowMedia, MissingDecoderShowsTheInlineNoticeExportStillWorksAndBackRestoresTheMainSize) {
  // GStreamer without the libav plugin: no H.264 or AAC decoder for the web view.
  fs::path plugins = gstreamer_plugin_folder();
  ASSERT_FALSE(plugins.empty()) << "the libav plugin (gstreamer1.0-libav) is not installed";
  fs::path reduced = home_.root() / "gstreamer-plugins";
  fs::create_directories(reduced);
  for (const auto& entry : fs::directory_iterator(plugins))
    if (entry.path().filename() != "libgstlibav.so")
      fs::create_symlink(entry.path(), reduced / entry.path().filename());
  env_.set("GST_PLUGIN_SYSTEM_PATH_1_0", reduced.string());
  env_.set("GST_PLUGIN_PATH_1_0", "");
  env_.set("GST_REGISTRY_1_0", (home_.root() / "gstreamer-registry.bin").string());
  fs::path clip = make_h264_aac(home_.root() / "clip.mp4");
  start();
  XProbe x;
  auto window = x.find(driver_->application(), "Plenatrix");
  ASSERT_TRUE(window.has_value());

  open_editor(clip);
  ASSERT_TRUE(eventually([&] { return x.attributes(*window).width == 1000; })) << x.attributes(*window).width;
  ASSERT_TRUE(driver_->click("#playBtn"));
  const std::string expected = "This file cannot be played in the preview. Cutting and export still work.";
  EXPECT_TRUE(eventually([&] { return notice().rfind(expected, 0) == 0; })) << notice();
  EXPECT_FALSE(alert_open()) << driver_->request("GET", "/alert/text").dump();
  EXPECT_EQ(driver_->execute("return document.getElementById('playBtn').textContent"), "▶");

  // The editor goes on: the selection exports as before.
  ASSERT_TRUE(driver_->click("#exportBtn"));
  EXPECT_TRUE(eventually(
      [&] {
        for (const auto& entry : fs::directory_iterator(home_.downloads()))
          if (entry.path().extension() == ".mp4" && fs::file_size(entry.path()) > 1000) return true;
        return false;
      },
      120));
  EXPECT_FALSE(alert_open());

  // A hard failure still uses WebKit's own alert box; once it is gone, Back returns to the main size.
  driver_->execute("setTimeout(() => alert('Mass Cut failed: test'), 0); return true;");
  ASSERT_TRUE(eventually([&] { return alert_open(); }));
  driver_->request("POST", "/alert/dismiss", json::object());
  ASSERT_TRUE(driver_->click("#editorBackBtn"));
  EXPECT_TRUE(eventually([&] {
    auto a = x.attributes(*window);
    return a.width == 475 && a.height == 720;
  })) << x.attributes(*window).width
      << "x" << x.attributes(*window).height;
}

// A display of its own, 1280 x 800, for as long as the object lives; DISPLAY names it meanwhile.
class SmallScreen {
 public:
  explicit SmallScreen(const fs::path& log_stem)
      : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, log_stem) {
    eventually([&] { return server_.out().find('\n') != std::string::npos || !server_.running(); }, 60);
    std::string number = server_.out().substr(0, server_.out().find('\n'));
    if (!number.empty()) display_.set("DISPLAY", ":" + number);
  }
  bool ready() { return server_.running() && server_.out().find('\n') != std::string::npos; }

 private:
  ChildProcess server_;
  ScopedEnv display_;
};

TEST_F(WindowMedia, VideoEditorFitsTheWorkAreaOfA1280x800Screen) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  SmallScreen screen(home_.root() / "xvfb");
  ASSERT_TRUE(screen.ready());
  fs::path clip = make_h264_aac(home_.root() / "clip.mp4");
  start();
  XProbe x;  // on the small screen
  // Without a window manager nothing reserves a panel: the work area is the whole screen.
  int area_width = DisplayWidth(x.display(), DefaultScreen(x.display()));
  int area_height = DisplayHeight(x.display(), DefaultScreen(x.display()));
  ASSERT_EQ(area_width, 1280);
  ASSERT_EQ(area_height, 800);
  auto window = x.find(driver_->application(), "Plenatrix");
  ASSERT_TRUE(window.has_value());

  struct Case {
    const char* aspect;
    int width, height;  // what the page asks for
  };
  for (const Case& c : {Case{"16:9", 1000, 940}, Case{"9:16", 1160, 800}}) {
    SCOPED_TRACE(c.aspect);
    if (std::string(c.aspect) == "16:9") open_editor(clip);
    else ASSERT_TRUE(driver_->click(std::string("[data-aspect='") + c.aspect + "']"));
    // The request, reduced by one factor when it does not fit, so the page keeps its proportions.
    double factor = std::min({1.0, double(area_width) / c.width, double(area_height) / c.height});
    int width = static_cast<int>(std::lround(c.width * factor));
    int height = static_cast<int>(std::lround(c.height * factor));
    // Size and place settle one after the other: wait for both.
    auto fits = [&] {
      auto a = x.attributes(*window);
      auto [left, top] = x.position(*window);
      return a.width == width && a.height == height && left >= 0 && top >= 0 && left + a.width <= area_width &&
             top + a.height <= area_height;
    };
    EXPECT_TRUE(eventually(fits)) << x.attributes(*window).width << "x" << x.attributes(*window).height << " at "
                                  << x.position(*window).first << "," << x.position(*window).second << ", wanted "
                                  << width << "x" << height << " inside " << area_width << "x" << area_height;
    auto hints = x.size_hints(*window);
    EXPECT_LE(hints.max_height, area_height);
    EXPECT_LE(hints.min_width, area_width);
  }
  ASSERT_TRUE(driver_->click("#editorBackBtn"));
  EXPECT_TRUE(eventually([&] {
    auto a = x.attributes(*window);
    return a.width == 475 && a.height == 720;
  }));
}

// The dark theme's background as the page's stylesheet defines it, as 0xRRGGBB.
unsigned long dark_theme_background() {
  std::ifstream in(fs::path(PLENATRIX_SOURCE_DIR) / "page" / "styles.css");
  std::stringstream text;
  text << in.rdbuf();
  std::smatch found;
  std::string css = text.str();
  if (!std::regex_search(css, found, std::regex(R"(\.theme-dark\s*\{[^}]*--bg:\s*#([0-9a-fA-F]{6}))")))
    throw std::runtime_error("no dark theme background in styles.css");
  return std::stoul(found[1].str(), nullptr, 16);
}

// The most frequent colour of an image (every 4th pixel), as 0xRRGGBB.
unsigned long dominant_colour(XImage* image) {
  std::map<unsigned long, int> counts;
  for (int y = 0; y < image->height; y += 4)
    for (int x = 0; x < image->width; x += 4) ++counts[XGetPixel(image, x, y) & 0xffffff];
  auto most = std::max_element(counts.begin(), counts.end(), [](auto& a, auto& b) { return a.second < b.second; });
  return most == counts.end() ? 0 : most->first;
}

bool light(unsigned long rgb) {
  return ((rgb >> 16) & 0xff) > 0xc0 && ((rgb >> 8) & 0xff) > 0xc0 && (rgb & 0xff) > 0xc0;
}

TEST(WindowStart, FramesBeforeThePageArePaintedInTheDarkThemeBackground) {
  TestHome home;
  TakenReceiverPort receiver_port;
  TakenReceiverPort release_service{"PLENATRIX_API_HOST", "http://127.0.0.1:"};
  const unsigned long background = dark_theme_background();
  XProbe x;
  ChildProcess app({PLENATRIX_BINARY}, home.root() / "plenatrix");
  std::optional<Window> window;
  ASSERT_TRUE(eventually([&] { return !app.running() || (window = x.find(app.pid(), "Plenatrix")).has_value(); }, 60))
      << app.err();
  // Every frame from the moment the window is on screen until the page has drawn its panel.
  std::vector<unsigned long> frames;
  bool page_shown = eventually(
      [&] {
        if (!x.mapped(*window)) return false;
        auto a = x.attributes(*window);
        XImage* image = XGetImage(x.display(), *window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        frames.push_back(dominant_colour(image));
        XDestroyImage(image);
        return x.colour_count(*window) > 20;
      },
      120);
  ASSERT_TRUE(page_shown) << app.err();
  ASSERT_FALSE(frames.empty());
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%06lx", background);
  for (size_t i = 0; i < frames.size(); ++i) {
    char seen[8];
    std::snprintf(seen, sizeof seen, "%06lx", frames[i]);
    EXPECT_FALSE(light(frames[i])) << "frame " << i << " of " << frames.size() << " is mostly #" << seen;
  }
  char first[8];
  std::snprintf(first, sizeof first, "%06lx", frames.front());
  EXPECT_EQ(frames.front(), background) << "the first frame is mostly #" << first << ", not the dark theme's #"
                                        << wanted;
}

}  // namespace
}  // namespace plenatrix::testing

// The real window as a screen reader meets it: its accessibility tree read through AT-SPI (an accessibility
// bus on the private session bus, python3-pyatspi reading it) while WebKitWebDriver drives the page. The
// tabs are a tab list with the selected tab, the kinds and formats radio groups, no name is made of emoji,
// a finished job is announced in the polite live region, the result dialog is named and takes the focus,
// and the editor's waveform, times, volume and buttons have names.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>

#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/webdriver_session.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kPython = "/usr/bin/python3";

bool name_has_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  g_object_unref(bus);
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Every node of `tree` (depth first) for which `wanted` holds.
std::vector<json> nodes(const json& tree, const std::function<bool(const json&)>& wanted) {
  std::vector<json> found;
  std::function<void(const json&)> walk = [&](const json& node) {
    if (!node.is_object()) return;
    if (wanted(node)) found.push_back(node);
    for (const auto& child : node.value("children", json::array())) walk(child);
  };
  walk(tree);
  return found;
}

bool has_state(const json& node, const std::string& state) {
  for (const auto& s : node.value("states", json::array()))
    if (s == state) return true;
  return false;
}

std::vector<std::string> names(const std::vector<json>& found) {
  std::vector<std::string> out;
  for (const auto& node : found) out.push_back(node.value("name", ""));
  return out;
}

// A role and name matcher.
std::function<bool(const json&)> is(const std::string& role, const std::string& name = "") {
  return [=](const json& node) { return node.value("role", "") == role && (name.empty() || node["name"] == name); };
}

class WindowAccessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kWebDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
    if (!fs::exists(kBusLauncher)) GTEST_SKIP() << "no AT-SPI bus launcher (Debian package at-spi2-core)";
    if (!fs::exists("/usr/lib/python3/dist-packages/pyatspi"))
      GTEST_SKIP() << "pyatspi (Debian package python3-pyatspi) is not installed";
    // The desktop tests keep GTK from looking for an accessibility bus; this one provides it.
    env_.set("NO_AT_BRIDGE", "0");
    env_.set("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9");
    env_.set("PLENATRIX_API_HOST", "http://127.0.0.1:9");
    fs::create_symlink("/usr/bin/ffmpeg", home_.tool_folder() / "ffmpeg");
    fs::create_symlink("/usr/bin/ffprobe", home_.tool_folder() / "ffprobe");
    launcher_ = std::make_unique<ChildProcess>(std::vector<std::string>{kBusLauncher, "--launch-immediately"},
                                               home_.root() / "a11y-bus");
    ASSERT_TRUE(eventually([] { return name_has_owner("org.a11y.Bus"); }, 30)) << launcher_->err();
  }
  void TearDown() override {
    driver_.reset();
    if (launcher_ && launcher_->running()) {
      ::kill(launcher_->pid(), SIGTERM);  // it ends its accessibility bus with it
      launcher_->wait_exit(10);
    }
  }

  void start() {
    driver_ = std::make_unique<WebDriverSession>(home_.root() / "driver");
    ASSERT_TRUE(driver_->started()) << driver_->created().dump() << driver_->driver_log();
    ASSERT_TRUE(
        eventually([&] { return driver_->execute("return !!document.querySelector('.tab-bar')") == true; }, 120));
  }

  // The application's accessibility tree as AT-SPI gives it now; null when it has none.
  json tree() {
    ChildProcess reader({kPython, std::string(PLENATRIX_SOURCE_DIR) + "/tests/platform/accessibility_tree.py",
                         std::to_string(driver_->application())},
                        home_.root() / ("tree-" + std::to_string(++reads_)));
    if (reader.wait_exit(60) != std::optional<int>(0)) return nullptr;
    auto parsed = json::parse(reader.out(), nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
  }

  // Reads the tree until `holds` is true of it; the last tree read.
  json tree_until(const std::function<bool(const json&)>& holds, double seconds = 60) {
    json last;
    eventually(
        [&] {
          last = tree();
          return holds(last);
        },
        seconds);
    return last;
  }

  ScopedEnv env_;
  TakenReceiverPort receiver_port_;
  TestHome home_;
  std::unique_ptr<ChildProcess> launcher_;
  std::unique_ptr<WebDriverSession> driver_;
  int reads_ = 0;
};

TEST_F(WindowAccessibility, TabsAndChoicesHaveRolesAndStatesAndAFinishedJobIsAnnounced) {
  fs::path tone = make_tone(home_.root() / "tone.wav", 1.0);
  start();
  json t = tree_until([](const json& t) { return !nodes(t, is("page tab")).empty(); });
  ASSERT_EQ(nodes(t, is("page tab list")).size(), 1u) << t.dump();
  auto tabs = nodes(t, is("page tab"));
  EXPECT_EQ(names(tabs), (std::vector<std::string>{"Convert", "Batch", "Options", "Cutter"}));
  auto selected = nodes(t, [](const json& n) { return n["role"] == "page tab" && has_state(n, "selected"); });
  EXPECT_EQ(names(selected), std::vector<std::string>{"Convert"});
  EXPECT_EQ(nodes(t, is("page tab list"))[0]["children"].size(), 4u);

  auto kinds = nodes(t, [](const json& n) { return n["role"] == "radio button" && n["name"] == "Audio"; });
  ASSERT_EQ(kinds.size(), 1u);
  EXPECT_FALSE(has_state(kinds[0], "checked"));  // the Convert tab starts on video
  auto checked = nodes(t, [](const json& n) { return n["role"] == "radio button" && has_state(n, "checked"); });
  EXPECT_EQ(names(checked).size(), 2u) << "one kind and one format are chosen: " << t.dump();
  for (const char* name : {"Quit", "Minimize", "Close"})
    EXPECT_EQ(nodes(t, is("push button", name)).size(), 1u) << name;
  EXPECT_EQ(nodes(t, is("toggle button", "Recent")).size(), 1u);

  // No control's name starts with a pictograph, an arrow or a dash (in English every other name starts
  // with a letter or a digit: symbols are the UTF-8 sequences from 0xE2 on).
  for (const auto& node : nodes(t, [](const json& n) { return has_state(n, "focusable"); })) {
    std::string name = node.value("name", "");
    EXPECT_FALSE(!name.empty() && static_cast<unsigned char>(name[0]) >= 0xE2)
        << node["role"] << " named \"" << name << "\"";
  }

  ASSERT_TRUE(driver_->click("[data-kind='audio']"));
  ASSERT_TRUE(driver_->click("[data-format='mp3']"));
  t = tree_until([](const json& t) {
    return !nodes(t, [](const json& n) {
              return n["role"] == "radio button" && n["name"] == "MP3" && has_state(n, "checked");
            }).empty();
  });
  auto audio = nodes(t, is("radio button", "Audio"));
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_TRUE(has_state(audio[0], "checked")) << "the chosen kind is not checked";

  auto convert = [&](const fs::path& file) {
    driver_->execute(
        "const input = document.querySelector('#mainInput'); input.value = arguments[0];"
        "input.dispatchEvent(new Event('input', { bubbles: true }));",
        json::array({file.string()}));
    return driver_->click("#mainBtn");
  };
  auto announced = [&] {
    json text = driver_->execute("return document.getElementById('announcer')?.textContent ?? null");
    return text.is_string() ? text.get<std::string>() : "";
  };

  // A finished conversion: announced; it ends in its row, whose Open and Show in folder are named buttons, and no
  // dialog takes the focus.
  ASSERT_TRUE(convert(tone));
  t = tree_until([](const json& t) { return !nodes(t, is("push button", "Open")).empty(); });
  EXPECT_EQ(nodes(t, is("push button", "Open")).size(), 1u) << t.dump();
  EXPECT_EQ(nodes(t, is("push button", "Show in folder")).size(), 1u) << t.dump();
  EXPECT_TRUE(nodes(t, [](const json& n) { return n["role"] == "dialog"; }).empty()) << t.dump();
  EXPECT_EQ(announced(), "tone.wav: finished");

  // A failed conversion: the live region says which job failed and why, and the job's row says it too.
  fs::path broken = home_.root() / "broken.wav";
  std::ofstream(broken) << "not a medium";
  ASSERT_TRUE(convert(broken));
  auto failed = [](const json& n) {
    return n["role"] == "status bar" && n.value("text", "").rfind("broken.wav: failed: ", 0) == 0 &&
           n.value("text", "").size() > std::string("broken.wav: failed: ").size();
  };
  t = tree_until([&](const json& t) { return !nodes(t, failed).empty(); });
  ASSERT_EQ(nodes(t, failed).size(), 1u) << "no announcement in the live region: " << t.dump();
  std::string reason = nodes(t, failed)[0]["text"].get<std::string>().substr(20);
  EXPECT_EQ(nodes(t, is("panel", "broken.wav: Failed: " + reason)).size(), 1u) << reason << t.dump();
}

TEST_F(WindowAccessibility, TheEditorsWaveformTimesVolumeAndButtonsAreNamed) {
  fs::path tone = make_tone(home_.root() / "tone.wav", 3.0);
  start();
  json opened = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "import('/cutter/editor.js').then((m) => m.openEditor(arguments[0])).then(() => done('open'),"
      "  (e) => done(String(e)));",
      json::array({tone.string()}));
  ASSERT_EQ(opened, "open");
  json t = tree_until([](const json& t) { return !nodes(t, is("slider", "Waveform")).empty(); });
  auto waveform = nodes(t, is("slider", "Waveform"));
  ASSERT_EQ(waveform.size(), 1u) << t.dump();
  EXPECT_TRUE(has_state(waveform[0], "focusable"));
  ASSERT_TRUE(waveform[0].contains("value")) << waveform[0].dump();
  // WebKit gives the slider's words as its "valuetext" attribute, where screen readers read them.
  EXPECT_EQ(waveform[0]["attributes"].value("valuetext", ""), "Position 0.00s of 3.00s; selection 0.00s to 3.00s")
      << waveform[0].dump();

  for (const auto& [role, name] : std::vector<std::pair<std::string, std::string>>{
           {"slider", "Volume"},
           {"entry", "Start Time"},
           {"entry", "End Time"},
           {"toggle button", "Play/Pause"},
           {"push button", "Stop"},
           {"push button", "Start Time: 1 s earlier"},
           {"push button", "Start Time: 0.1 s later"},
           {"push button", "End Time: 1 s later"},
       })
    EXPECT_EQ(nodes(t, is(role, name)).size(), 1u) << role << " \"" << name << "\"";
  // The readouts are named by their label and value as shown (the labels in capitals).
  auto current = nodes(t, [](const json& n) { return n["role"] == "panel" && n["name"] == "CURRENT 0.00s"; });
  EXPECT_EQ(current.size(), 1u) << "the playhead's readout has no name"
                                << json(nodes(t, [](const json& n) {
                                     return n.value("text", "").find("Current") != std::string::npos;
                                   })).dump();
  for (const auto& node : nodes(t, [](const json& n) { return has_state(n, "focusable"); })) {
    std::string name = node.value("name", "");
    EXPECT_FALSE(!name.empty() && static_cast<unsigned char>(name[0]) >= 0xE2)
        << node["role"] << " named \"" << name << "\"";
  }
  // Opening the editor reads the waveform: that is not announced as a finished job.
  for (const auto& status : nodes(t, is("status bar")))
    EXPECT_EQ(status.value("text", "").find("finished"), std::string::npos) << status.dump();
}

}  // namespace
}  // namespace plenatrix::testing

// Closing the real window on a desktop without a tray host (the private session bus has no StatusNotifier
// watcher): the page's ✕ and the window manager's close end the application; while a job runs the page
// asks first, Cancel keeps everything running, and Quit (also by Ctrl+Q) ends the application and its tools.
#include <gtest/gtest.h>

#include <fstream>

#include "core/file_io.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/webdriver_session.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// Whether process `pid` has ended (gone, or a zombie its parent has not reaped yet).
bool ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  auto after_name = text.rfind(')');
  return after_name == std::string::npos || text.substr(after_name + 2, 1) == "Z";
}

// The live processes whose command line holds `word` as an argument.
std::vector<pid_t> processes_with(const std::string& word) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');)
      if (arg == word && !ended(std::stoi(name))) {
        found.push_back(std::stoi(name));
        break;
      }
  }
  return found;
}

class WindowClose : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kWebDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
    // No network: the release services are a closed local port, so the start-up's update fails at once.
    env_.set("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9");
    env_.set("PLENATRIX_API_HOST", "http://127.0.0.1:9");
    // The real ffmpeg reading its input at its own pace: a job on a long tone keeps running.
    const fs::path tools = home_.tool_folder();
    std::ofstream(tools / "ffmpeg") << "#!/bin/sh\nexec /usr/bin/ffmpeg -re \"$@\"\n";
    fs::permissions(tools / "ffmpeg", kExecutableMode);
    fs::create_symlink("/usr/bin/ffprobe", tools / "ffprobe");
  }

  // Starts the application under WebDriver and waits until the start-up has shown the tabs.
  void start() {
    driver_ = std::make_unique<WebDriverSession>(home_.root() / "driver");
    ASSERT_TRUE(driver_->started()) << driver_->created().dump() << driver_->driver_log();
    ASSERT_TRUE(
        eventually([&] { return driver_->execute("return !!document.querySelector('.tab-bar')") == true; }, 120));
  }

  // The X11 window of the application.
  Window window() {
    std::optional<Window> found;
    eventually([&] { return (found = x_.find(driver_->application(), "Plenatrix")).has_value(); });
    if (!found) throw std::runtime_error("the application has no window");
    return *found;
  }

  // The question the page shows, "" while none is shown.
  std::string question() {
    json text = driver_->execute(
        "const card = document.querySelector('.confirm-overlay.visible');"
        "return card ? card.querySelector('.confirm-text').textContent + ' | ' +"
        "  card.querySelector('.confirm-yes').textContent + ' / ' + card.querySelector('.confirm-cancel').textContent"
        "  : '';");
    return text.is_string() ? text.get<std::string>() : "";
  }

  // Ctrl+Q as the keyboard sends it.
  void press_ctrl_q() {
    json keys = {{"type", "key"},
                 {"id", "keyboard"},
                 {"actions",
                  {{{"type", "keyDown"}, {"value", "\uE009"}},
                   {{"type", "keyDown"}, {"value", "q"}},
                   {{"type", "keyUp"}, {"value", "q"}},
                   {{"type", "keyUp"}, {"value", "\uE009"}}}}};
    driver_->request("POST", "/actions", {{"actions", {keys}}});
  }

  ScopedEnv env_;
  TakenReceiverPort receiver_port_;
  TestHome home_;
  XProbe x_;
  std::unique_ptr<WebDriverSession> driver_;
};

TEST_F(WindowClose, WithoutATrayHostAndWithoutJobsTheCloseEndsTheApplication) {
  for (const std::string how : {"the page's close button", "the window manager's close request"}) {
    SCOPED_TRACE(how);
    start();
    pid_t application = driver_->application();
    if (how == "the page's close button") {
      // The application ends while the click is answered: the click is sent once, its answer not awaited.
      std::string button = driver_->find("#closeBtn");
      ASSERT_FALSE(button.empty());
      driver_->request("POST", "/element/" + button + "/click", json::object());
    } else {
      x_.request_close(window());
    }
    EXPECT_TRUE(eventually([&] { return ended(application); }, 60)) << "the application lives on without a window";
    driver_.reset();
  }
}

TEST_F(WindowClose, WhileAJobRunsTheCloseAsksAndQuitEndsTheApplicationAndItsTools) {
  fs::path tone = make_tone(home_.root() / "long tone.wav", 300);
  start();
  pid_t application = driver_->application();
  json started = driver_->execute_async(
      "const done = arguments[arguments.length - 1];"
      "import('/bridge.js').then((bridge) => {"
      "  bridge.invoke('get_media_waveform', { path: arguments[0], jobId: 'long-tone' }).catch(() => {});"
      "  done('started');"
      "});",
      json::array({tone.string()}));
  ASSERT_EQ(started, "started");
  ASSERT_TRUE(eventually([&] { return !processes_with(tone.string()).empty(); })) << "the job's ffmpeg did not start";

  const std::string asked = "Jobs are running. Quit and stop them? | Quit / Cancel";
  x_.request_close(window());
  ASSERT_TRUE(eventually([&] { return question() == asked; })) << question();
  ASSERT_TRUE(driver_->click(".confirm-overlay.visible .confirm-cancel"));
  EXPECT_TRUE(eventually([&] { return question().empty(); }));
  EXPECT_FALSE(ended(application)) << "Cancel ended the application";
  EXPECT_TRUE(x_.mapped(window()));
  EXPECT_FALSE(processes_with(tone.string()).empty()) << "Cancel stopped the job";

  press_ctrl_q();
  ASSERT_TRUE(eventually([&] { return question() == asked; })) << question();
  ASSERT_TRUE(driver_->click(".confirm-overlay.visible .confirm-yes"));
  EXPECT_TRUE(eventually([&] { return ended(application); }, 60)) << "Quit did not end the application";
  EXPECT_TRUE(eventually([&] { return processes_with(tone.string()).empty(); })) << "the job's ffmpeg outlived Quit";
}

}  // namespace
}  // namespace plenatrix::testing

// One window per session: later launches of the window hand their files to the running one (which the
// page shows) and end, raising a window hidden to the tray; `--headless` and `call` stay independent;
// without a session bus every launch has its own window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"
#include "tests/support/working_folder.h"
// X11 headers last: their macros (Status, None, ...) clash with the names above.
#include "tests/platform/webdriver_session.h"
#include "tests/platform/session_services.h"

namespace plenatrix::testing {
namespace {
using nlohmann::json;
namespace fs = std::filesystem;

// The parent of a process, or 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::string text;
  try {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    text.assign(std::istreambuf_iterator<char>(stat), {});
  } catch (const std::ios_base::failure&) {
    return 0;  // it ended while it was read
  }
  auto close = text.rfind(')');
  char state = 0;
  int parent = 0;
  if (close == std::string::npos || std::sscanf(text.c_str() + close + 1, " %c %d", &state, &parent) != 2) return 0;
  return static_cast<pid_t>(parent);
}

// The running processes of the executable under test that this test started (its descendants): hosts of other
// tests running at the same time are not counted.
std::set<pid_t> plenatrix_processes() {
  std::set<pid_t> found;
  const fs::path binary = fs::canonical(PLENATRIX_BINARY);
  const pid_t self = ::getpid();
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
    if (ec || exe != binary) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    for (pid_t at = parent_of(pid); at > 1; at = parent_of(at))
      if (at == self) {
        found.insert(pid);
        break;
      }
  }
  return found;
}

struct Ended {
  std::optional<int> exit_code;  // none when it did not end by itself within a minute (it is then killed)
  std::string out, err;
};

// One launch of the executable in `folder`.
Ended launch_in(const fs::path& folder, std::vector<std::string> args, const fs::path& log_stem) {
  ScopedWorkingFolder in_folder(folder);
  args.insert(args.begin(), PLENATRIX_BINARY);
  ChildProcess child(args, log_stem);
  std::optional<int> code = child.wait_exit(60);
  return {code, child.out(), child.err()};
}

std::string text_of(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

// Files on disk for the launches; the page's path check only looks at their names.
class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // No network: the release services are a closed local port, so the start-up's update fails at once.
    network_.set("PLENATRIX_DOWNLOAD_HOST", "http://127.0.0.1:9");
    network_.set("PLENATRIX_API_HOST", "http://127.0.0.1:9");
    media_ = home_.root() / "media";
    fs::create_directories(media_);
    for (const char* name : {"first.wav", "a.wav", "b.mp3"}) std::ofstream(media_ / name) << "x";
  }

  TestHome home_;
  TakenReceiverPort receiver_port_;
  ScopedEnv network_;
  fs::path media_;
};

struct Launch {
  std::vector<std::string> args;  // run in the media folder
  bool hidden_before;             // the window was closed to the tray first
  std::string input;              // "#mainInput" or "#batchInput"; "" when the page is not asked
  std::string value;              // what that input then holds (relative to the media folder, one per line)
  std::string missing;            // a path named as not found on the page's error line and on standard error
};

TEST_F(SingleInstance, LaterLaunchesHandTheirFilesToTheRunningWindowAndEnd) {
  if (!fs::exists(kWebDriver)) GTEST_SKIP() << "WebKitWebDriver (Debian package webkit2gtk-driver) is not installed";
  // A desktop with a tray host: the window's close hides it there (without one the close would end it).
  TrayHost tray;
  WebDriverSession driver(home_.root() / "driver", {(media_ / "first.wav").string()});
  ASSERT_TRUE(driver.started()) << driver.created().dump() << driver.driver_log();
  const pid_t first = driver.application();
  auto value_of = [&](const std::string& css) {
    return text_of(driver.execute("const e = document.querySelector(arguments[0]); return e ? e.value : null", {css}));
  };
  auto error_line = [&] {
    return text_of(driver.execute("const e = document.querySelector('#errorLine'); return e ? e.textContent : ''"));
  };
  ASSERT_TRUE(eventually([&] { return value_of("#mainInput") == (media_ / "first.wav").string(); }, 120))
      << "the window's own file is not in the Convert input: " << value_of("#mainInput");

  XProbe x;
  std::optional<Window> window;
  ASSERT_TRUE(eventually([&] { return (window = x.find(first, "Plenatrix")).has_value(); }));
  // The launcher entry's StartupWMClass names the window's WM_CLASS, which the single instance keeps.
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(x.display(), *window, &hint));
  EXPECT_STREQ(hint.res_name, "plenatrix");
  EXPECT_STREQ(hint.res_class, "Plenatrix");
  XFree(hint.res_name);
  XFree(hint.res_class);
  std::ifstream entry(fs::path(PLENATRIX_SOURCE_DIR) / "platform/install/com.brindlewick.plenatrix.desktop.in");
  std::string line, startup_class;
  while (std::getline(entry, line))
    if (line.rfind("StartupWMClass=", 0) == 0) startup_class = line.substr(15);
  EXPECT_EQ(startup_class, "Plenatrix");

  const std::string gone = (media_ / "gone.mp3").string();
  const std::vector<Launch> launches = {
      {{"b.mp3"}, false, "#mainInput", "b.mp3", ""},
      {{"a.wav", "b.mp3"}, false, "#batchInput", "a.wav\nb.mp3", ""},
      {{"./a.wav", "gone.mp3"}, false, "#mainInput", "a.wav", gone},
      {{}, true, "", "", ""},
      {{"../media/b.mp3"}, true, "#mainInput", "b.mp3", ""},
  };
  for (const auto& launch : launches) {
    std::string shown;
    for (const auto& arg : launch.args) shown += " " + arg;
    SCOPED_TRACE("plenatrix" + shown);
    if (launch.hidden_before) {
      x.request_close(*window);
      ASSERT_TRUE(eventually([&] { return !x.mapped(*window); })) << "the close request did not hide the window";
    }
    Ended run = launch_in(media_, launch.args, home_.root() / "later");
    EXPECT_EQ(run.exit_code, std::optional<int>(0)) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(plenatrix_processes(), std::set<pid_t>{first}) << "a second host outlived its launch";
    EXPECT_TRUE(eventually([&] { return x.mapped(*window); })) << "the launch did not bring the window back";
    if (!launch.input.empty()) {
      std::string expected;
      std::stringstream names(launch.value);
      for (std::string name; std::getline(names, name);)
        expected += (expected.empty() ? "" : "\n") + (media_ / name).string();
      EXPECT_TRUE(eventually([&] { return value_of(launch.input) == expected; }, 60))
          << launch.input << " holds " << value_of(launch.input);
    }
    if (launch.missing.empty()) {
      EXPECT_EQ(run.err, "");
      if (!launch.args.empty()) {
        EXPECT_EQ(error_line(), "") << "the files of a launch clear the error line";
      }
    } else {
      EXPECT_EQ(run.err, "File not found: " + launch.missing + "\n");
      EXPECT_EQ(error_line(), "Error: File not found: " + launch.missing);
    }
  }
}

TEST_F(SingleInstance, HeadlessAndCallRunTheirOwnHostBesideTheWindow) {
  ChildProcess app({PLENATRIX_BINARY}, home_.root() / "window");
  XProbe x;
  ASSERT_TRUE(eventually([&] { return !app.running() || x.find(app.pid(), "Plenatrix").has_value(); })) << app.err();
  ASSERT_TRUE(app.running()) << app.err();

  ChildProcess headless({PLENATRIX_BINARY, "--headless", "--port", "0"}, home_.root() / "headless");
  ASSERT_TRUE(eventually([&] {
    return !headless.running() || headless.out().find("Plenatrix UI: ") != std::string::npos;
  })) << headless.err();
  EXPECT_TRUE(headless.running()) << headless.err();
  EXPECT_FALSE(listening_ports(headless.pid()).empty()) << "the headless host has no listener of its own";

  auto call = run_plenatrix({"call", "get_config_download_dir"});
  EXPECT_EQ(call.exit_code, 0) << call.err;
  EXPECT_EQ(call.out, "null\n") << "no download folder chosen";

  // The window still holds the application id: a plain launch is handed to it.
  Ended again = launch_in(home_.root(), {}, home_.root() / "again");
  EXPECT_EQ(again.exit_code, std::optional<int>(0)) << again.err;
  EXPECT_EQ(plenatrix_processes(), (std::set<pid_t>{app.pid(), headless.pid()}));
  EXPECT_TRUE(app.running());
}

TEST_F(SingleInstance, WithoutASessionBusEveryLaunchHasItsOwnWindow) {
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_.root() / "no-bus").string());
  XProbe x;
  ChildProcess first({PLENATRIX_BINARY}, home_.root() / "first");
  ASSERT_TRUE(eventually([&] { return !first.running() || x.find(first.pid(), "Plenatrix").has_value(); }))
      << first.err();
  ChildProcess second({PLENATRIX_BINARY, "a.wav"}, home_.root() / "second");
  EXPECT_TRUE(eventually([&] { return !second.running() || x.find(second.pid(), "Plenatrix").has_value(); }))
      << second.err();
  EXPECT_TRUE(second.running()) << second.err();
  EXPECT_TRUE(first.running()) << first.err();
}

}  // namespace
}  // namespace plenatrix::testing

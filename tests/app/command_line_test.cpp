// The executable's command forms: what each misuse is told, and files taken by the window form only.
#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/test_home.h"

namespace plenatrix::testing {
namespace {

struct FormCase {
  std::vector<std::string> args;
  int exit_code;
  std::string err_holds;  // a piece of the standard error, "" for none
  std::string out;        // the whole standard output
};

// Without a desktop session the window form ends at its session check, after its arguments were read:
// an accepted window form says so, a refused one is told what was wrong.
TEST(CommandLine, EachFormReadsItsOwnArguments) {
  TestHome home;
  ScopedEnv no_desktop("DISPLAY", "");
  no_desktop.set("WAYLAND_DISPLAY", "");
  const std::string needs_desktop = "Plenatrix needs a desktop session";
  const std::vector<FormCase> cases = {
      {{"--bogus"}, 2, "Unknown argument: --bogus\nUsage: plenatrix [--automation] [--] [FILE...]\n", ""},
      {{"--automation", "--bogus"}, 2, "Unknown argument: --bogus\n", ""},
      {{"clip.mp3", "--automation"}, 2, "Unknown argument: --automation\n", ""},
      {{"clip.mp3", "-"}, 2, "Unknown argument: -\n", ""},
      {{"--headless", "clip.mp3"}, 2, "Usage: plenatrix", ""},
      {{"--headless", "--port", "x"}, 2, "--port needs a number from 0 to 65535", ""},
      {{"call"}, 2, "Usage: plenatrix call COMMAND [JSON]", ""},
      {{"--version"}, 0, "", std::string(PLENATRIX_VERSION) + "\n"},
      {{}, 1, needs_desktop, ""},
      {{"--automation"}, 1, needs_desktop, ""},
      {{"clip.mp3"}, 1, needs_desktop, ""},
      {{"--automation", "a.mp3", "b.mp3"}, 1, needs_desktop, ""},
      {{"--", "--clip.mp3", "-"}, 1, needs_desktop, ""},
  };
  for (const auto& form : cases) {
    std::string shown;
    for (const auto& arg : form.args) shown += " " + arg;
    auto run = run_plenatrix(form.args);
    EXPECT_EQ(run.exit_code, form.exit_code) << shown << "\n" << run.err;
    EXPECT_NE(run.err.find(form.err_holds), std::string::npos) << shown << "\n" << run.err;
    if (form.err_holds.empty()) {
      EXPECT_EQ(run.err, "") << shown;
    }
    EXPECT_EQ(run.out, form.out) << shown;
  }
}

}  // namespace
}  // namespace plenatrix::testing

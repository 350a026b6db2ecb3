// Start-up clean-up of the half-written files a host ended in the middle of a settings write leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/headless_host.h"
#include "tests/support/spawn.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// Checks which leftover temporary files a start of the program deletes, for a one-off command and
// for the headless host. A helper fills a fresh home with files and records the expected fate of
// each; the test then starts the program and compares the disk with that list. Names, ages,
// process ids and file kinds vary, so that a clean-up that is too eager shows up as well as one
// that misses files.
struct Entry {
  fs::path path;
  bool removed;
};

// Fills the data folder with temporary files of every kind; returns each with whether start-up must remove it.
std::vector<Entry> litter(const TestHome& home) {
  const fs::path data = home.data_folder();
  const fs::path utils = home.tool_folder();
  fs::create_directories(data / "chrome-extension" / "deeper");
  const std::string dead = std::to_string(testing::ended_pid());
  const std::string alive = std::to_string(::getpid());  // this test: a running instance writing right now
  // Most kept names fall just short of the pattern: a non-digit in the last number, that number
  // missing or empty, no name before ".tmp-", or a folder one level too deep.
  std::vector<Entry> entries = {
      {data / ("config.json.tmp-" + dead + "-1765700000000000000"), true},
      {utils / ("yt-dlp.tmp-" + dead + "-1765700000000000001"), true},
      {data / "chrome-extension" / ("popup.js.tmp-" + dead + "-17"), true},
      {data / ("ws.token.tmp-" + alive + "-1765700000000000002"), true},  // made old below: no write in progress
      {data / ("page.port.tmp-" + alive + "-1765700000000000003"), false},
      {data / "config.json", false},
      {data / ("config.json.tmp-" + dead + "-x1"), false},
      {data / ("notes.tmp-" + dead), false},
      {data / ("config.json.tmp-" + dead + "-"), false},
      {data / (".tmp-" + dead + "-5"), false},
      {data / "chrome-extension" / "deeper" / ("manifest.json.tmp-" + dead + "-6"), false},
  };
  for (const auto& e : entries) std::ofstream(e.path) << "{\"custom_download_dir\":null}";
  // Index 3 is the ws.token file, so the order of the list matters. The time is set after the loop
  // above, since writing would make the file new again.
  fs::last_write_time(entries[3].path, fs::file_time_type::clock::now() - std::chrono::hours(2));

  // The FIFO joins the list only after the write loop, because opening one for writing blocks
  // until a reader comes.
  const fs::path fifo = data / ("config.json.tmp-" + dead + "-7");
  EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  entries.push_back({fifo, false});
  const fs::path folder = data / ("config.json.tmp-" + dead + "-8");
  fs::create_directories(folder);
  entries.push_back({folder, false});
  const fs::path link = data / ("config.json.tmp-" + dead + "-9");
  fs::create_symlink(data / "config.json", link);
  entries.push_back({link, false});
  return entries;
}

TEST(AbandonedTempFiles, EveryStartRemovesOnlyOurAbandonedWrites) {
  struct Mode {
    std::string name;
    std::function<void()> start;
  };
  const Mode modes[] = {
      {"call",
       [] {
         EXPECT_EQ(testing::run_plenatrix({"call", "get_config_download_dir"}).exit_code, 0);
       }},
      {"headless",
       [] {
         testing::HeadlessHost host;
         EXPECT_NE(host.port(), 0);
       }},
  };
  for (const auto& mode : modes) {
    // Each mode gets its own home, since the previous start has already removed files.
    TestHome home;
    const auto entries = litter(home);
    mode.start();
    for (const auto& e : entries) {
      std::error_code ec;
      // symlink_status looks at the link itself, so a deleted link is noticed even though its
      // target remains.
      EXPECT_EQ(fs::exists(fs::symlink_status(e.path, ec)), !e.removed) << mode.name << ": " << e.path.filename();
    }
    EXPECT_TRUE(fs::exists(home.data_folder() / "config.json")) << mode.name;
  }
}

}  // namespace
}  // namespace plenatrix

// An export whose host is killed outright leaves its reserved empty output in the download folder; the next
// start of any host removes it, and leaves an empty file the user made and a reservation of a running host.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/support/eventually.h"
#include "tests/support/spawn.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `plenatrix call slice_media` started in the background for an export named `name`.
pid_t start_export(const fs::path& input, const std::string& name) {
  const json args = {{"inputPath", input.string()}, {"startTime", 0},     {"duration", 1},
                     {"mediaType", "audio"},        {"customName", name}, {"customFormat", "mp3"}};
  return testing::spawn_quietly({PLENATRIX_BINARY, "call", "slice_media", args.dump()});
}

TEST(KilledExport, TheNextStartRemovesTheReservedEmptyOutputOnly) {
  testing::TestHome home;
  const fs::path tools = home.tool_folder();
  // An ffmpeg that says it started and waits, writing nothing: the reserved output stays empty meanwhile.
  std::ofstream(tools / "ffmpeg") << "#!/bin/sh\necho started >> '" << (tools / "ffmpeg-started").string()
                                  << "'\nexec sleep 600\n";
  fs::permissions(tools / "ffmpeg", fs::perms::owner_all);
  const fs::path input = home.root() / "input.mp3";
  std::ofstream(input) << "not looked at";
  const fs::path users_empty = home.downloads() / "empty by the user.mp3";
  std::ofstream(users_empty).close();

  auto started_count = [&] {
    std::ifstream in(tools / "ffmpeg-started");
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
  };
  const pid_t killed = start_export(input, "killed");
  ASSERT_GT(killed, 0);
  ASSERT_TRUE(testing::eventually([&] { return started_count() == 1; }));
  const pid_t running = start_export(input, "running");
  ASSERT_GT(running, 0);
  ASSERT_TRUE(testing::eventually([&] { return started_count() == 2; }));

  const fs::path reserved = home.downloads() / "killed.mp3";
  const fs::path reserved_by_running = home.downloads() / "running.mp3";
  ASSERT_TRUE(fs::exists(reserved));
  ASSERT_TRUE(fs::exists(reserved_by_running));
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  ASSERT_EQ(::waitpid(killed, nullptr, 0), killed);
  EXPECT_TRUE(fs::is_regular_file(reserved));
  EXPECT_EQ(fs::file_size(reserved), 0u) << "the killed host left its reserved output";

  auto start = testing::run_plenatrix({"call", "check_file_exists", R"({"customName":"x","customFormat":"mp3"})"});
  EXPECT_EQ(start.exit_code, 0) << start.err;
  EXPECT_FALSE(fs::exists(reserved)) << "the next start removes it";
  EXPECT_TRUE(fs::exists(reserved_by_running)) << "a running host's reservation stays";
  EXPECT_TRUE(fs::exists(users_empty)) << "an empty file without a record stays";

  ::kill(running, SIGTERM);
  ::waitpid(running, nullptr, 0);
  EXPECT_FALSE(fs::exists(reserved_by_running)) << "a host ended by SIGTERM removes its running job's output";
}

}  // namespace
}  // namespace plenatrix

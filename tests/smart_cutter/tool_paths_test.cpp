// Paths handed to ffmpeg and ffprobe: a relative path that begins with "-" or holds "name:" reaches the tool as
// the file it names, never as an option or a protocol.
#include <gtest/gtest.h>

#include <optional>

#include "tests/smart_cutter/cutter_host.h"
#include "tests/support/scoped_env.h"
#include "tests/support/working_folder.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CutterHost;

std::vector<std::string> logs_in(const fs::path& folder) {
  std::vector<std::string> logs;
  for (const auto& name : testing::names_in(folder))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0) logs.push_back(name);
  return logs;
}

TEST(ToolPaths, ARelativeInputIsTheFileItNames) {
  CutterHost host;
  const fs::path here = host.home.root() / "work";
  fs::create_directories(here);
  // "-report" would make ffprobe write a report file; "tone:1.mp3" would be read as the protocol "tone".
  testing::make_tone(here / "clip.mp4", 2, true);
  fs::rename(here / "clip.mp4", here / "-report");
  testing::make_tone(here / "tone:1.mp3", 3);
  testing::ScopedWorkingFolder working(here);

  auto video = host.call("get_media_waveform", json{{"path", "-report"}});
  ASSERT_TRUE(video.ok()) << video.error();
  EXPECT_EQ(video->at("is_video"), json(true));
  EXPECT_EQ(video->at("file_path"), json("-report"));

  struct Case {
    std::string command;
    json args;
  };
  const Case cases[] = {
      {"get_media_waveform", {{"path", "tone:1.mp3"}}},
      {"slice_media", {{"inputPath", "tone:1.mp3"}, {"startTime", 0}, {"duration", 1}, {"mediaType", "audio"}}},
      {"slice_media_bulk", {{"inputPath", "tone:1.mp3"}, {"cuts", {{0, 1}}}, {"mediaType", "audio"}}},
      {"download_media_stream", {{"url", "tone:1.mp3"}, {"format", "wav"}, {"isTemp", false}}},
      {"smart_cutter_mode_a_local", {{"localPath", "tone:1.mp3"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto reply = host.call(c.command, c.args);
    EXPECT_TRUE(reply.ok()) << reply.error();
  }
  EXPECT_EQ(logs_in(here), std::vector<std::string>{});
}

TEST(ToolPaths, ARelativeTemporaryFolderIsMadeAbsolute) {
  CutterHost host;
  const fs::path input = testing::make_tone(host.home.root() / "talk.mp3", 3);
  fs::create_directories(host.home.root() / "-tmp");
  testing::ScopedWorkingFolder working(host.home.root());
  // The pieces of a bulk export are written below the temporary folder: "-tmp/…" must not read as an option.
  testing::ScopedEnv temp("TMPDIR", "-tmp");
  auto archive = host.call(
      "slice_media_bulk",
      json{{"inputPath", input.string()}, {"cuts", {{0, 1}, {1, 1}}}, {"mediaType", "audio"}, {"customName", "talk"}});
  ASSERT_TRUE(archive.ok()) << archive.error();
  EXPECT_EQ(fs::path(archive->get<std::string>()).parent_path(), host.home.downloads());
}

}  // namespace
}  // namespace plenatrix

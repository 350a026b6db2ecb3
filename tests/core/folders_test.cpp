// Folder rules and the download-folder setting read from config.json.
#include <gtest/gtest.h>

#include <fstream>

#include "core/file_io.h"
#include "core/folders.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::TestHome;
namespace fs = std::filesystem;

TEST(Folders, XdgLocations) {
  TestHome home;
  EXPECT_EQ(data_folder(), home.data_folder());
  EXPECT_TRUE(fs::is_directory(home.data_folder()));
  EXPECT_EQ(tool_folder(), home.data_folder() / "utils");
  EXPECT_EQ(download_folder(), home.downloads());

  // Written after the first download_folder() call, so the second shows that the file is read anew
  // and not remembered. The comment and the music entry are passed over, and $HOME becomes the
  // test's own home folder.
  std::ofstream(home.root() / "home" / ".config" / "user-dirs.dirs")
      << "# comment\nXDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(download_folder(), home.root() / "home" / "Fetched");
}

TEST(Folders, UnusableSettingsFallBackToDefault) {
  TestHome home;
  auto existing = home.root() / "music";
  fs::create_directories(existing);
  std::ofstream(home.root() / "plain-file") << "x";
  // The cases go from the outside in: JSON that is no object, text that does not parse, a value of
  // the wrong type, then strings that name no usable folder. The last holds bytes that are not
  // valid UTF-8.
  const std::string cases[] = {
      "[1,2]",
      "null",
      "not json",
      "{\"custom_download_dir\":5}",
      "{\"custom_download_dir\":\"   \"}",
      "{\"custom_download_dir\":\"" + existing.string() +
          " \"}",  // blankness on the trimmed text, folder test on the stored one
      "{\"custom_download_dir\":\"" + (home.root() / "plain-file").string() + "\"}",
      "{\"custom_download_dir\":\"" + (home.root() / "gone").string() + "\"}",
      std::string("{\"custom_download_dir\":\"\xff\xfe\"}"),
  };
  for (const auto& text : cases) {
    // Each case replaces the whole file, so none depends on the one before.
    ASSERT_TRUE(write_file_whole(data_folder() / "config.json", text));
    EXPECT_FALSE(read_custom_download_dir()) << text;
    EXPECT_EQ(download_folder(), home.downloads()) << text;
  }
  // The counterpart to the cases above: the same folder without the trailing space is accepted,
  // and an unrelated key does no harm.
  ASSERT_TRUE(write_file_whole(data_folder() / "config.json",
                               "{\"other\":1,\"custom_download_dir\":\"" + existing.string() + "\"}"));
  EXPECT_EQ(read_custom_download_dir(), existing);
  // The setting still names the folder, but it is checked at each read, so a folder removed later
  // stops counting.
  fs::remove(existing);
  EXPECT_FALSE(read_custom_download_dir());
}

TEST(Folders, SettingsWriteOverAFolderFailsWithTheSystemText) {
  TestHome home;
  // A folder where the file should be: the rename fails and the folder is left as it was.
  fs::create_directories(home.data_folder() / "config.json" / "inside");
  // The value is an existing folder, so the failure comes from the target and not from the
  // setting.
  auto result = write_custom_download_dir(home.root().string());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Is a directory");
  // The inner folder shows that the contents survived too. The loop after it checks that the
  // failed write left no temporary file behind.
  EXPECT_TRUE(fs::is_directory(home.data_folder() / "config.json" / "inside"));
  for (const auto& entry : fs::directory_iterator(home.data_folder()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace plenatrix

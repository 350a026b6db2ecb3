// Staged files and whole-file writes: committed, dropped, failing, and named for the abandoned-file clean-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "core/file_io.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the process's file mode mask for one test.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

TEST(StagedFile, CommitPutsTheBytesInPlaceWithTheAskedMode) {
  TestHome home;
  ScopedUmask mask(027);
  struct Case {
    fs::perms mode;
    ModeMask mask;
    mode_t expected;
  };
  const Case cases[] = {
      {kRegularFileMode, ModeMask::applied, 0640},
      {kExecutableMode, ModeMask::applied, 0750},
      {kExecutableMode, ModeMask::ignored, 0755},
      {fs::perms::owner_read | fs::perms::owner_write, ModeMask::applied, 0600},
  };
  for (const auto& c : cases) {
    const fs::path folder = home.root() / ("case-" + std::to_string(c.expected));
    fs::create_directories(folder);
    const fs::path target = folder / "tool";
    {
      auto file = StagedFile::create(target, c.mode, c.mask);
      ASSERT_TRUE(file) << file.error();
      // Written beside the target under the name the clean-up knows; nothing at the target yet.
      EXPECT_EQ(file->temp_path().parent_path(), folder);
      EXPECT_TRUE(file->temp_path().filename().string().starts_with("tool.tmp-" + std::to_string(::getpid()) + "-"));
      EXPECT_FALSE(fs::exists(target));
      ASSERT_TRUE(file->write("first piece, "));
      ASSERT_TRUE(file->write(std::string("second\0piece", 12)));
      ASSERT_TRUE(file->commit());
      EXPECT_FALSE(file->commit());  // a second commit has nothing left to do
    }
    EXPECT_EQ(read_file(target).value(), std::string("first piece, second\0piece", 25));
    EXPECT_EQ(mode_of(target), c.expected);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"tool"});
  }
}

TEST(StagedFile, DroppedWithoutCommitLeavesNothingAndTheOldFileAsItWas) {
  TestHome home;
  const fs::path folder = home.root() / "data";
  fs::create_directories(folder);
  const fs::path target = folder / "config.json";
  ASSERT_TRUE(write_file_whole(target, "old"));
  fs::path temp;
  {
    auto file = StagedFile::create(target);
    ASSERT_TRUE(file);
    temp = file->temp_path();
    ASSERT_TRUE(file->write("new"));
    {
      // Moving hands the file on: the moved-from object's end removes nothing.
      StagedFile moved(std::move(*file));
      EXPECT_TRUE(fs::exists(temp));
    }
    EXPECT_FALSE(fs::exists(temp));  // the new owner was dropped uncommitted
  }
  EXPECT_EQ(read_file(target).value(), "old");
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"config.json"});
}

TEST(StagedFile, FailedRenameLeavesTheOldFileIntact) {
  TestHome home;
  const fs::path target = home.root() / "ws.token";
  ASSERT_TRUE(write_file_whole(target, "old token"));
  {
    auto file = StagedFile::create(target);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("new token"));
    fs::remove(file->temp_path());  // taken away before the rename, which then fails
    auto committed = file->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "No such file or directory");
  }
  EXPECT_EQ(read_file(target).value(), "old token");

  // A whole-file write over a folder fails in the rename: the folder and what it holds stay, no new file is left.
  const fs::path folder = home.root() / "occupied";
  fs::create_directories(folder / "inside");
  auto written = write_file_whole(folder, "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  for (const auto& name : names_in(home.root())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

TEST(StagedFile, CreateFailsWithTheSystemText) {
  TestHome home;
  auto file = StagedFile::create(home.root() / "missing-folder" / "file");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "No such file or directory");
  auto written = write_file_whole(home.root() / "missing-folder" / "file", "x");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory");
}

TEST(StagedFile, AnAbandonedStagedFileIsOneTheCleanUpRemoves) {
  TestHome home;
  const fs::path folder = home.root() / "data";
  fs::create_directories(folder / "utils");
  auto live = StagedFile::create(folder / "config.json");
  auto old = StagedFile::create(folder / "utils" / "ffmpeg", kExecutableMode, ModeMask::ignored);
  ASSERT_TRUE(live && old);
  ASSERT_TRUE(old->write("abandoned"));
  // A write of this process in progress stays; one untouched for two hours counts as abandoned.
  fs::last_write_time(old->temp_path(), fs::file_time_type::clock::now() - std::chrono::hours(2));
  remove_abandoned_temp_files(folder);
  EXPECT_TRUE(fs::exists(live->temp_path()));
  EXPECT_FALSE(fs::exists(old->temp_path()));
  EXPECT_TRUE(live->commit());
  EXPECT_TRUE(fs::exists(folder / "config.json"));
}

TEST(PlaceSymlink, ReplacesTheEntryWithALinkOrLeavesItAsItWas) {
  TestHome home;
  const fs::path target = home.root() / "ffmpeg";
  ASSERT_TRUE(write_file_whole(target, "a copy"));
  ASSERT_TRUE(place_symlink(target, "/usr/bin/ffmpeg"));
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(fs::read_symlink(target), "/usr/bin/ffmpeg");

  const fs::path folder = home.root() / "occupied";
  fs::create_directories(folder / "inside");
  auto placed = place_symlink(folder, "/usr/bin/ffmpeg");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "Is a directory");
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  for (const auto& name : names_in(home.root())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

}  // namespace
}  // namespace plenatrix

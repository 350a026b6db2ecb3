// The private work parents (a planted link, file or writable folder is never used), exclusive work folders with
// their owner marker, and the start-up removal of what a host that no longer runs left.
#include "core/work_area.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "core/file_io.h"
#include "tests/support/spawn.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::TestHome;

// Sets up folders, links, files and owner markers in a temporary home, calls the work area
// functions on them, and then inspects the file system to see what was used, created, kept or
// removed. Checks of type and permissions go through a helper that does not follow links, so a
// link can never pass for the folder it points to. Marker texts are compared with the one this
// process writes, or are made up from the process id of a process that has ended.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  // A missing path gives 0, which is no file type, so it fails a folder check and still compares
  // equal to another reading of a missing path.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

std::string read_text(const fs::path& path) {
  // A marker that cannot be read comes back as empty text, so it shows up as a failed comparison
  // rather than an error here.
  auto text = read_file(path);
  return text ? *text : std::string();
}

// Each case plants something at a fixed name (distinct per case: the stand-in is remembered per name).
TEST(WorkArea, AFixedNameIsUsedOnlyWhenItIsAPrivateFolderOfThisUser) {
  TestHome home;
  const fs::path elsewhere = home.root() / "elsewhere";
  fs::create_directories(elsewhere);
  // Process id and time keep the names distinct between runs, and the counter added below keeps
  // them distinct between cases.
  const std::string tag = std::to_string(::getpid()) + "_" + std::to_string(::time(nullptr));
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> plant;
    bool fixed_used;
  };
  // The plants call chmod after mkdir because the process umask cuts the mode given to mkdir: 0770
  // under a umask of 022 would give 0750, and the folder would no longer be writable for the
  // group.
  const Case cases[] = {
      {"nothing there", [](const fs::path&) {}, true},
      {"own folder others may read",
       [](const fs::path& at) {
         ::mkdir(at.c_str(), 0755);
         ::chmod(at.c_str(), 0755);
       },
       true},
      {"own folder the group may write to",
       [](const fs::path& at) {
         ::mkdir(at.c_str(), 0770);
         ::chmod(at.c_str(), 0770);
       },
       false},
      {"own folder anyone may write to",
       [](const fs::path& at) {
         ::mkdir(at.c_str(), 0777);
         ::chmod(at.c_str(), 01777);
       },
       false},
      {"a link to another folder", [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); }, false},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(home.root() / "nowhere", at); }, false},
      {"a regular file", [](const fs::path& at) { std::ofstream(at) << "x"; }, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "Parent" + tag + "_" + std::to_string(n++);
    const fs::path fixed = home.temp() / name;
    c.plant(fixed);
    // Taken after planting and before the call, so the later comparison shows whether the call
    // touched the entry. For a link this is the mode of the link itself.
    const mode_t planted = mode_of(fixed);

    const fs::path used = private_temp_folder(name);
    // The mask drops the file type and keeps the permission and special bits. A folder planted
    // with 0755 is accepted but must have been tightened to 0700.
    EXPECT_EQ(mode_of(used) & 07777, 0700u);
    EXPECT_TRUE(S_ISDIR(mode_of(used)));  // lstat: a real folder, not a link
    EXPECT_EQ(private_temp_folder(name), used) << "the folder is kept for the rest of the process";
    if (c.fixed_used) {
      EXPECT_EQ(used, fixed);
    } else {
      EXPECT_NE(used, fixed);
      EXPECT_EQ(used.parent_path(), home.temp());
      EXPECT_TRUE(used.filename().string().starts_with(name + "-" + std::to_string(::geteuid()) + "-"))
          << used.filename();
      EXPECT_EQ(read_text(used / kOwnerMarkerName), host_owner_text());
      EXPECT_EQ(mode_of(fixed), planted) << "what was planted is left as it was";
    }
  }
  // Nothing may have been written through the planted link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(WorkArea, WorkFoldersAreMadeExclusivelyPrivateAndMarked) {
  TestHome home;
  const fs::path parent = home.temp();
  // A folder, a link and a file take the first three names, job, job_1 and job_2. An existing
  // entry of whatever kind must be passed over, so the first free name is job_3.
  fs::create_directories(parent / "job");                       // a folder
  fs::create_directory_symlink(home.root(), parent / "job_1");  // a link
  std::ofstream(parent / "job_2") << "x";                       // a file
  auto made = make_work_folder(parent, "job");
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_EQ(*made, parent / "job_3");
  EXPECT_TRUE(S_ISDIR(mode_of(*made)));
  EXPECT_EQ(mode_of(*made) & 07777, 0700u);
  EXPECT_EQ(read_text(*made / kOwnerMarkerName), host_owner_text());
  // The folder made above now takes job_3 itself, so the same request moves on to job_4.
  auto next = make_work_folder(parent, "job");
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(*next, parent / "job_4");
}

TEST(WorkArea, AStartRemovesOnlyMarkedFoldersOfHostsThatNoLongerRun) {
  TestHome home;
  const std::string mine = host_owner_text();
  std::istringstream words(mine);
  std::string word;
  long pid = 0;
  unsigned long long started = 0;
  // The marker of this process is split into its word, process id and third number, to build a
  // variant that differs in just one part.
  words >> word >> pid >> started;
  const std::string gone = "plenatrix-owner " + std::to_string(testing::ended_pid()) + " 1\n";
  // This has the id of a running process but another third number, so it stands for an ended host
  // whose id was given out again. The id alone must not keep such a folder.
  const std::string reused = "plenatrix-owner " + std::to_string(pid) + " " + std::to_string(started + 1) + "\n";

  const fs::path temp = home.temp();
  const fs::path parent = temp / kTempWorkName;
  fs::create_directories(parent);
  struct Case {
    fs::path folder;
    std::optional<std::string> marker;  // none: no marker at all
    bool removed;
  };
  // Removal takes a valid marker and an owner that is gone. Folders of the running host, unmarked
  // ones and ones with foreign text stay, both directly in the temporary folder and inside the
  // named parent.
  const Case cases[] = {
      {temp / "vantorix_1_0", gone, true},
      {temp / "vantorix_1_1", reused, true},
      {temp / "vantorix_1_2", mine, false},
      {temp / "vantorix_1_3", std::nullopt, false},
      {temp / "someone_elses", "not a marker\n", false},
      {parent / "download_1", gone, true},
      {parent / "download_2", mine, false},
      {parent / "download_3", std::nullopt, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(c.folder);
    // The file makes each folder non-empty, so removal has to take the contents too.
    std::ofstream(c.folder / "fragment") << "data";
    if (c.marker) std::ofstream(c.folder / kOwnerMarkerName) << *c.marker;
  }
  // A marker that is a link is no marker; a link to a marked folder is not followed.
  const fs::path linked = temp / "vantorix_1_4";
  fs::create_directories(linked);
  std::ofstream(linked / "fragment") << "data";
  // The text itself would qualify for removal, so only the fact that the marker is a link protects
  // the folder.
  std::ofstream(home.root() / "marker") << gone;
  fs::create_symlink(home.root() / "marker", linked / kOwnerMarkerName);
  const fs::path target = home.root() / "target";
  fs::create_directories(target);
  std::ofstream(target / kOwnerMarkerName) << gone;
  fs::create_directory_symlink(target, temp / "vantorix_1_5");

  remove_abandoned_work({kTempWorkName});
  // A single call handled the whole mixed set, so a folder that must stay is checked beside ones
  // that were removed.
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.folder), !c.removed) << c.folder;
  EXPECT_TRUE(fs::exists(linked / "fragment"));
  EXPECT_TRUE(fs::exists(target / kOwnerMarkerName));
  EXPECT_TRUE(fs::is_symlink(temp / "vantorix_1_5"));
}

TEST(WorkArea, OwnerMarkersTellARunningHostFromAnEndedOne) {
  EXPECT_TRUE(owner_still_runs(host_owner_text()));
  // An id whose process has ended is enough to call the owner gone, whatever the third number is.
  EXPECT_FALSE(owner_still_runs("plenatrix-owner " + std::to_string(testing::ended_pid()) + " 1\n"));
  EXPECT_TRUE(owner_still_runs("garbage"));  // not a marker: never taken for an ended host
}

}  // namespace
}  // namespace plenatrix

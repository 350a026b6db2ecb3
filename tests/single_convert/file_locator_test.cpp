// The produced-file locator: each of its four stages, the 600-second window and the newer-file rule.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "single_convert/file_locator.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds small folders of files under a TestHome and asks locate_produced_file which of them a
// tool run produced. touch writes the files; the tests then set their modification times against
// one captured `now` that is also handed to the locator, so ages are exact however slowly the test
// runs. Times must be set after the file is written, since writing renews them. The table test
// ages everything so that only the recorded output can lead to a file, while the scan tests pass
// an empty output so that only the folder scan can.
fs::path touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "media";
  return path;
}

TEST(FileLocator, Unquote) {
  // Removing the outer double quotes exposes the single ones, which then go too, leaving a b.
  EXPECT_EQ(unquote("\"'a b'\""), "a b");
  EXPECT_EQ(unquote("\"\"x\"\""), "x");
  EXPECT_EQ(unquote("'\"x\"'"), "\"x\"");  // double quotes first: the inner ones stay
  EXPECT_EQ(unquote(""), "");
}

TEST(FileLocator, EachStageFromRecordedOutput) {
  testing::TestHome home;
  fs::path out = home.root() / "out";
  fs::path printed = touch(out / "Printed Title.mp3");
  fs::path destination = touch(out / "dest file.m4a");
  fs::path merged = touch(out / "merged.mp4");
  fs::path already = touch(out / "Already There.webm");
  fs::path word = touch(out / "word.wav");
  fs::path nested_word = touch(out / "nested.mp3");
  fs::path folder = out / "a folder";
  fs::create_directories(folder);
  // Old enough that the folder scan of stage 4 cannot be what finds them.
  auto now = fs::file_time_type::clock::now();
  // The iterator yields `a folder` as well, so it is aged along with the files.
  for (auto& entry : fs::directory_iterator(out)) fs::last_write_time(entry.path(), now - 3600s);

  struct Case {
    std::string name;
    std::string output;
    fs::path expected;
  };
  const std::string p = out.string();
  // Output meant for a later stage gives the earlier ones nothing to accept. In the missing-path
  // case stage 1 finds no such file, so the Destination line answers; for nested.mp3 the printed
  // folder does not exist, and just the last component is looked up in `out`.
  const Case cases[] = {
      {"stage 1: last absolute line", "[info] x\n" + printed.string() + "\n", printed},
      {"stage 1: quoted, spaces, CRLF", "  \"" + printed.string() + "\"  \r\n\n", printed},
      {"stage 1: from the last line up", destination.string() + "\n" + printed.string() + "\nnot a path\n", printed},
      {"stage 1: a folder counts", "noise\n" + folder.string() + "\n", folder},
      {"stage 1 skips a missing path", p + "/missing.mp3\n[download] Destination: " + destination.string() + "\n",
       destination},
      {"stage 2: Destination", "[ExtractAudio] Destination: " + destination.string() + "  \n", destination},
      {"stage 2: Merging formats", "[Merger] Merging formats into \"" + merged.string() + "\"\"\n", merged},
      {"stage 2: already downloaded with tag", "[download] '" + already.string() + "' has already been downloaded\n",
       already},
      {"stage 2: already downloaded without tag",
       "[download][download]\"" + already.string() + "\"has already been downloaded", already},
      {"stage 3: bare word in the output folder", "[ffmpeg] writing \"word.wav\" now\n", out / "word.wav"},
      {"stage 3: a path's last component", "moved to /elsewhere/gone/nested.mp3 done\n", out / "nested.mp3"},
  };
  for (const auto& c : cases) {
    auto found = locate_produced_file(c.output, out, "mp3", now);
    ASSERT_TRUE(found.has_value()) << c.name;
    EXPECT_EQ(*found, c.expected) << c.name;
  }
  // relative.txt names no file in the folder, and everything there is an hour old, so all four
  // stages come back empty.
  EXPECT_FALSE(locate_produced_file("nothing useful\nrelative.txt\n", out, "mp3", now).has_value());
}

TEST(FileLocator, FolderScanWindowAndNewerFile) {
  testing::TestHome home;
  fs::path out = home.root() / "out";
  auto now = fs::file_time_type::clock::now();
  // A negative age puts the time after `now`.
  auto place = [&](const std::string& name, fs::file_time_type::duration age) {
    fs::path file = touch(out / name);
    fs::last_write_time(file, now - age);
    return file;
  };
  place("too_old.mp3", 600s);  // exactly 600 seconds old: outside the window
  place("future.mp3", -5s);    // not in the past
  // Newer than older.m4a, so it would win if the scan went by time alone.
  place("recent_notes.txt", 1s);
  fs::create_directories(out / "newest.mp3.d");
  fs::last_write_time(out / "newest.mp3.d", now);
  fs::path older = place("older.m4a", 300s);
  // The format asked for is mp3 and the answer is an .m4a: another media extension is accepted
  // too.
  EXPECT_EQ(locate_produced_file("", out, "mp3", now), older);

  fs::path newer = place("clip.opus", 599s + 999ms);  // ends with the format text
  // Replaces the age given by place: clip.opus is now 10 s old against 300 s for older.m4a.
  fs::last_write_time(newer, now - 10s);
  EXPECT_EQ(locate_produced_file("", out, "opus", now), newer);
  // A symbolic link to a media file never counts.
  fs::create_symlink(older, out / "link.mp3");
  fs::last_write_time(out / "link.mp3", now - 1s);  // changes the target's time
  // older.m4a is now 1 s old and beats clip.opus at 10 s. The answer must be its own path, not
  // link.mp3, which shows the same time.
  EXPECT_EQ(locate_produced_file("", out, "opus", now), older);

  // The window is exclusive at 600 seconds and inclusive just inside it.
  fs::path edge = home.root() / "edge";
  fs::path inside = touch(edge / "inside.wav");
  fs::last_write_time(inside, now - 599s);
  EXPECT_EQ(locate_produced_file("", edge, "mp3", now), inside);
  fs::last_write_time(inside, now - 600s);
  EXPECT_FALSE(locate_produced_file("", edge, "mp3", now).has_value());
}

TEST(FileLocator, EqualTimesKeepTheFirstListed) {
  testing::TestHome home;
  fs::path out = home.root() / "out";
  auto now = fs::file_time_type::clock::now();
  for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
    touch(out / name);
    fs::last_write_time(out / name, now - 20s);
  }
  // Directory order is unspecified, so the expected file is read from a fresh listing instead of
  // assuming a.mp3. A later entry with an equal time must not replace the first one.
  fs::path first = fs::directory_iterator(out)->path();
  EXPECT_EQ(locate_produced_file("", out, "mp3", now), first);
}

}  // namespace
}  // namespace plenatrix

// The host's data files: reads that never wait on a FIFO, and damaged files kept aside under free names.
#include "core/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "core/file_io.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {
namespace fs = std::filesystem;

class DataFileTest : public ::testing::Test {
 protected:
  testing::TestHome home_;
  fs::path folder_ = home_.root() / "data";
  void SetUp() override { fs::create_directories(folder_); }
};

// Runs a read on its own thread: a read that waits on a FIFO would otherwise hang the whole suite.
template <class F>
auto bounded(F read) {
  auto future = std::async(std::launch::async, read);
  EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the read is waiting";
  return future.get();
}

TEST_F(DataFileTest, ReadsARegularFileAndTellsTheOtherKindsApart) {
  ASSERT_TRUE(write_file_whole(folder_ / "plain", std::string("a\0b", 3)));
  ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
  fs::create_directory(folder_ / "folder");
  fs::create_symlink(folder_ / "fifo", folder_ / "link-to-fifo");
  fs::create_symlink(folder_ / "gone", folder_ / "dangling");

  auto plain = read_data_file(folder_ / "plain");
  EXPECT_EQ(plain.state, DataFileRead::State::read);
  EXPECT_EQ(plain.bytes, std::string("a\0b", 3));
  EXPECT_EQ(read_data_file(folder_ / "missing").state, DataFileRead::State::missing);
  EXPECT_EQ(read_data_file(folder_ / "dangling").state, DataFileRead::State::missing);
  for (const char* name : {"fifo", "folder", "link-to-fifo"}) {
    auto other = bounded([&] { return read_data_file(folder_ / name); });
    EXPECT_EQ(other.state, DataFileRead::State::not_regular) << name;
  }
  EXPECT_TRUE(fs::is_fifo(folder_ / "fifo"));
}

// read_file itself never waits on a FIFO, whoever calls it (tool version files, ws.token, ws.salt).
TEST_F(DataFileTest, ReadFileRefusesAFifoWithoutWaiting) {
  ASSERT_EQ(::mkfifo((folder_ / "ws.token").c_str(), 0600), 0);
  auto read = bounded([&] { return read_file(folder_ / "ws.token"); });
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), kNotRegularFileText);
  EXPECT_FALSE(bounded([&] { return read_file(folder_); }));
}

// A write never replaces a FIFO (or socket, or device) at its target.
TEST_F(DataFileTest, AWriteLeavesAFifoAtItsTargetAsItIs) {
  const fs::path target = folder_ / "ws.salt";
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  auto written = write_file_whole(target, "salt");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), target.string() + " is not a regular file");
  EXPECT_TRUE(fs::is_fifo(target));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);  // no temporary file left
}

TEST_F(DataFileTest, DamagedFilesGoToTheNextFreeNameAndNeverReplaceOne) {
  const fs::path file = folder_ / "config.json";
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(write_file_whole(file, "damage " + std::to_string(round)));
    auto kept = set_aside_damaged(file);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, round == 0 ? folder_ / "config.json.bad" : folder_ / ("config.json.bad." + std::to_string(round)));
    EXPECT_FALSE(fs::exists(file));
  }
  EXPECT_EQ(*read_file(folder_ / "config.json.bad"), "damage 0");
  EXPECT_EQ(*read_file(folder_ / "config.json.bad.1"), "damage 1");
  EXPECT_EQ(*read_file(folder_ / "config.json.bad.2"), "damage 2");
  EXPECT_FALSE(set_aside_damaged(folder_ / "nothing"));
}

}  // namespace
}  // namespace plenatrix

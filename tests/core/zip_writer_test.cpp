// The ZIP writer: stored and deflated entries, empty entries, ZIP64 forms, refusals and failures, each
// archive read back with libzip (every CRC-32 checked) and tested with Debian's unzip.
#include <gtest/gtest.h>
#include <zip.h>  // the method constants

#include <algorithm>
#include <ctime>
#include <fstream>

#include "core/file_io.h"
#include "core/tool_runner.h"
#include "core/zip_writer.h"
#include "tests/support/test_home.h"
#include "tests/support/zip_reading.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::read_zip;
using testing::TestHome;
using Strings = std::vector<std::string>;

// unzip's own test of every entry, and zipinfo's verbose listing.
std::string unzip_output(const Strings& args) {
  auto run = run_blocking(ToolRequest{"unzip", args, {}});
  if (!run) throw std::runtime_error("unzip did not run: " + run.error());
  if (!run->success()) throw std::runtime_error("unzip failed: " + run->out + run->err);
  return run->out;
}

time_t local_1980() {
  std::tm t{};
  t.tm_year = 80;
  t.tm_mday = 1;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

Strings names_in(const fs::path& folder) {
  Strings names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The decimal number following `label` in unzip's listing.
std::uint64_t number_after(const std::string& listing, const std::string& label) {
  auto at = listing.find(label);
  if (at == std::string::npos) throw std::runtime_error("no " + label);
  return std::stoull(listing.substr(at + label.size()));
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

struct Input {
  std::string name;
  std::string content;
  ZipMethod method;
};

std::vector<Input> inputs() {
  std::string patterned(3 << 20, '\0');
  for (std::size_t i = 0; i < patterned.size(); ++i) patterned[i] = static_cast<char>(i * 7919 % 251);
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += "line " + std::to_string(i % 97) + " of the cut list\n";
  return {{"first.bin", patterned, ZipMethod::stored},
          {"empty.txt", "", ZipMethod::stored},
          {"späť.txt", "unicode name", ZipMethod::stored},
          {"folder/text.txt", text, ZipMethod::deflated},
          {"empty deflated", "", ZipMethod::deflated},
          {"tiny", "abc", ZipMethod::deflated},
          {"last.bin", patterned.substr(12345), ZipMethod::deflated}};
}

Status pack(ZipWriter& zip, const fs::path& scratch, const Input& input) {
  if (auto written = write_file_whole(scratch, input.content); !written) return written;
  auto source = ReadOnlyFile::open(scratch);
  if (!source) return source.failure();
  if (auto started = zip.start_entry(input.name, input.method); !started) return started;
  return zip.write_entry_data(source->fd(), input.content.size());
}

// Every form the writer has: plain records; ZIP64 offsets and sizes (used from 4 GiB on, exercised here
// with a small threshold); and ZIP64 offsets alone, the form of an archive that refuses large entries.
TEST(ZipWriter, FormsReadBack) {
  struct Case {
    const char* form;
    std::uint64_t zip64_from;
    bool large_entries;
    std::size_t zip64_entries;  // central records with a ZIP64 extra field
  };
  // With the threshold at 100 every entry but the first lies beyond it; the first one's size is above it.
  const Case cases[] = {
      {"plain", 0xFFFFFFFFu, true, 0}, {"zip64", 100, true, 7}, {"zip64 offsets only", 100, false, 6}};
  const auto files = inputs();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    TestHome home;
    const fs::path path = home.root() / "form.zip";
    ZipOptions options;
    options.zip64_from = c.zip64_from;
    options.large_entries = c.large_entries;
    auto zip = ZipWriter::create(path, options);
    ASSERT_TRUE(zip) << zip.error();
    for (const auto& input : files) {
      auto packed = pack(*zip, home.root() / "source", input);
      ASSERT_TRUE(packed) << input.name << ": " << packed.error();
    }
    EXPECT_FALSE(fs::exists(path));  // nothing under the final name before the commit
    auto committed = zip->commit();
    ASSERT_TRUE(committed) << committed.error();

    auto entries = read_zip(path);
    ASSERT_EQ(entries.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].name);
      EXPECT_EQ(entries[i].name, files[i].name);
      EXPECT_TRUE(entries[i].content == files[i].content);
      EXPECT_EQ(entries[i].method, files[i].method == ZipMethod::stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE);
      EXPECT_EQ(entries[i].mtime, local_1980());
      EXPECT_EQ(entries[i].opsys, ZIP_OPSYS_UNIX);
      EXPECT_EQ(entries[i].attributes, 0100644u << 16);
    }
    EXPECT_LT(entries[3].compressed, files[3].content.size() / 10);  // the text is really deflated

    EXPECT_NE(unzip_output({"-t", path.string()}).find("No errors detected"), std::string::npos);
    const std::string listing = unzip_output({"-Z", "-v", path.string()});
    EXPECT_EQ(count_of(listing, "file last modified on (DOS date/time):          1980 Jan 1 00:00:00"), files.size());
    EXPECT_EQ(count_of(listing, "Unix file attributes (100644 octal):            -rw-r--r--"), files.size());
    EXPECT_EQ(count_of(listing, "compression method:                             none (stored)"), 3u);
    EXPECT_EQ(count_of(listing, "compression method:                             deflated"), 4u);
    EXPECT_EQ(count_of(listing, "PKWARE 64-bit sizes"), c.zip64_entries) << listing;
    // unzip finds the end records 98 bytes before the end with the ZIP64 record and its locator, else 22.
    EXPECT_EQ(
        number_after(listing, "Zip archive file size:") - number_after(listing, "Actual end-cent-dir record offset:"),
        c.zip64_from == 100 ? 98u : 22u);
    EXPECT_EQ(names_in(home.root()), (Strings{"form.zip", "home", "source", "tmp"}));
  }
}

TEST(ZipWriter, ArchiveWithoutEntries) {
  TestHome home;
  const fs::path path = home.root() / "empty.zip";
  auto zip = ZipWriter::create(path);
  ASSERT_TRUE(zip) << zip.error();
  ASSERT_TRUE(zip->commit());
  EXPECT_TRUE(read_zip(path).empty());
  EXPECT_EQ(fs::file_size(path), 22u);  // the end record alone
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, kRegularFileMode & ~fs::perms(0022));
}

// Refused entries and failed writes: the writer's text, and nothing at the target but what was there.
TEST(ZipWriter, RefusalsAndFailuresLeaveTheTargetAlone) {
  TestHome home;
  const fs::path dir = home.root() / "work";
  fs::create_directories(dir);
  const fs::path target = dir / "kept.zip";
  ASSERT_TRUE(write_file_whole(target, "an older archive"));
  ASSERT_TRUE(write_file_whole(dir / "short", "abc"));
  const fs::path huge = dir / "huge";
  std::ofstream(huge).close();
  fs::resize_file(huge, ZipWriter::kLargestPlainEntry + 1);  // sparse

  struct Case {
    const char* what;
    std::string name;
    fs::path source;
    std::uint64_t size;
    ZipMethod method;
    bool large_entries;
    std::string error;
  };
  const Case cases[] = {
      {"shorter than announced, stored", "short", dir / "short", 10, ZipMethod::stored, true,
       "the file became shorter while it was being packed"},
      {"shorter than announced, deflated", "short", dir / "short", 10, ZipMethod::deflated, true,
       "the file became shorter while it was being packed"},
      {"too large without ZIP64 sizes", "huge", huge, ZipWriter::kLargestPlainEntry + 1, ZipMethod::stored, false,
       "the file is too large for a ZIP archive without ZIP64"},
      {"a name already taken", "kept", dir / "short", 3, ZipMethod::deflated, true, "File already exists"},
      {"an empty name", "", dir / "short", 3, ZipMethod::stored, true, "invalid entry name"},
      {"a name too long", std::string(0x10000, 'n'), dir / "short", 3, ZipMethod::stored, true, "invalid entry name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZipOptions options;
    options.large_entries = c.large_entries;
    {
      auto zip = ZipWriter::create(target, options);
      ASSERT_TRUE(zip) << zip.error();
      auto first = ReadOnlyFile::open(dir / "short");
      ASSERT_TRUE(first);
      ASSERT_TRUE(zip->start_entry("kept", ZipMethod::stored));
      ASSERT_TRUE(zip->write_entry_data(first->fd(), 3));
      auto source = ReadOnlyFile::open(c.source);
      ASSERT_TRUE(source);
      Status failed = zip->start_entry(c.name, c.method);
      if (failed) failed = zip->write_entry_data(source->fd(), c.size);
      ASSERT_FALSE(failed);
      EXPECT_EQ(failed.error(), c.error);
    }  // the writer goes without a commit
    EXPECT_EQ(*read_file(target), "an older archive");
    EXPECT_EQ(names_in(dir), (Strings{"huge", "kept.zip", "short"}));
  }

  // A folder where nothing can be created: the system's text.
  auto blocked = ZipWriter::create("/proc/self/x.zip");
  ASSERT_FALSE(blocked);
  EXPECT_FALSE(blocked.error().empty());
  auto missing = ZipWriter::create(dir / "no such folder" / "x.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace plenatrix

// Many-range export and the cutter's archives: entries, order, method, dates and permissions read back with libzip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <future>

#include "core/file_io.h"
#include "core/folders.h"
#include "core/text.h"
#include "smart_cutter/cut_archive.h"
#include "smart_cutter/slice_options.h"
#include "tests/smart_cutter/cutter_host.h"
#include "tests/support/zip_reading.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::CutterHost;
using Strings = std::vector<std::string>;

// Gives midnight on 1 January 1980 in local time, the earliest date a ZIP entry's DOS field can
// hold. tm_year counts from 1900, the zeroed tm_mon means January, and tm_isdst of -1 lets mktime
// work out daylight saving. DOS dates carry no zone, so a UTC value would fail outside UTC.
time_t dos_epoch() {
  std::tm tm{};
  tm.tm_year = 80;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

TEST(CutArchive, EntriesReadBack) {
  testing::TestHome home;
  const fs::path dir = home.root();
  // A long run of one letter shrinks to a small fraction when deflated but would take over 300000
  // bytes stored, which is what the size limit of 10000 further down tells apart.
  std::string big(300000, 'a');
  ASSERT_TRUE(write_file_whole(dir / "one.txt", big));
  // The explicit length of 4 is needed because the data begins with a zero byte, where a plain C
  // string would already end.
  ASSERT_TRUE(write_file_whole(dir / "two.bin", std::string("\x00\x01\x02\xff", 4)));
  const fs::path archive = dir / "out.zip";
  ASSERT_TRUE(write_file_whole(archive, "an older archive is replaced"));
  // Three rules in one call: a backslash in an entry name becomes a slash, a source that does not
  // exist is skipped without an error, and entries keep the order given instead of being sorted.
  auto written = write_cut_archive(
      archive, {{dir / "two.bin", "b\\two.bin"}, {dir / "gone.txt", "gone.txt"}, {dir / "one.txt", "a/one.txt"}});
  ASSERT_TRUE(written) << written.error();
  auto entries = testing::read_zip(archive);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "b/two.bin");
  EXPECT_EQ(entries[1].name, "a/one.txt");
  EXPECT_EQ(entries[0].content, std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(entries[1].content, big);
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_EQ(e.mtime, dos_epoch()) << e.name;
    EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX);
    // For entries marked as Unix, the upper 16 bits of the external attributes hold the file mode:
    // here a regular file with 0644.
    EXPECT_EQ(e.attributes >> 16, static_cast<std::uint32_t>(S_IFREG | 0644)) << e.name;
  }
  EXPECT_LT(fs::file_size(archive), 10000u);  // deflated
  // The mask leaves only the nine read, write and execute bits to compare.
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms(0644));
  EXPECT_EQ(testing::names_in(dir), (Strings{"home", "one.txt", "out.zip", "tmp", "two.bin"}));  // no temporary left

  // Nothing left to add: an empty but valid archive.
  ASSERT_TRUE(write_cut_archive(archive, {{dir / "gone.txt", "gone.txt"}}));
  EXPECT_TRUE(testing::read_zip(archive).empty());

  // A place where nothing can be created: the writer's text, and no file reported.
  auto blocked = write_cut_archive("/proc/self/x.zip", {{dir / "one.txt", "one.txt"}});
  ASSERT_FALSE(blocked);
  // /proc refuses new files even to root, so this case does not depend on who runs the tests. Only
  // the fixed beginning of the message is compared.
  EXPECT_TRUE(blocked.error().starts_with("Failed to create ZIP file on Desktop: ")) << blocked.error();
  auto unreadable = write_cut_archive(dir / "bad.zip", {{dir, "folder"}});
  ASSERT_FALSE(unreadable);
  // "Failed to open file " is 20 characters, so the prefix ends right after the path. A folder as
  // source is an error, unlike the missing source above, which is skipped.
  EXPECT_EQ(unreadable.error().substr(0, 20 + dir.string().size()), "Failed to open file " + dir.string());
  EXPECT_FALSE(fs::exists(dir / "bad.zip"));
}

TEST(SliceMediaBulk, ArchiveOfPieces) {
  CutterHost host;
  auto talk = testing::make_tone(host.home.root() / "talk.mp3", 8);
  // Cuts may be objects or pairs, mixed in one list, and an unknown key such as "x" is ignored.
  // The last range ends at 7 s, inside the 8 s tone.
  nlohmann::json args{
      {"inputPath", talk.string()},
      {"cuts", {{{"start_time", 0.5}, {"duration", 2}}, {4.25, 1.5}, {{"start_time", 6}, {"duration", 1}, {"x", 1}}}},
      {"mediaType", "audio"}};
  auto first = host.call("slice_media_bulk", args);
  // Repeating the same arguments at once forces the two archive names to compete, usually within
  // one second.
  auto second = host.call("slice_media_bulk", args);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  const fs::path archive = first->get<std::string>();
  EXPECT_EQ(archive.parent_path(), host.home.downloads());
  const std::string name = archive.filename().string();
  // The sample name only supplies the expected length, 29 characters; its date and time digits are
  // not compared.
  ASSERT_EQ(name.size(), std::string("talk_cuts_20250131_174502.zip").size()) << name;
  EXPECT_EQ(name.substr(0, 10), "talk_cuts_");
  EXPECT_NE(*second, *first);
  // The first 25 characters are "talk_cuts_" (10), the date (8), an underscore and the time (6).
  // When they agree, the second archive must carry _1; when the second ticked over between the
  // calls, the names differ anyway and there is nothing to check.
  if (fs::path(second->get<std::string>()).filename().string().substr(0, 25) == name.substr(0, 25))
    EXPECT_EQ(fs::path(second->get<std::string>()).filename().string(),
              name.substr(0, 25) + "_1.zip");  // the same second

  auto entries = testing::read_zip(archive);
  ASSERT_EQ(entries.size(), 3u);
  const double lengths[] = {2.0, 1.5, 1.0};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(entries[i].name, "talk_segment_" + std::to_string(i + 1) + ".mp3");
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE);
    const fs::path piece = host.home.root() / entries[i].name;
    ASSERT_TRUE(write_file_whole(piece, entries[i].content));
    EXPECT_NEAR(testing::probe_duration(piece), lengths[i], 0.06) << entries[i].name;
  }
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});
  EXPECT_EQ(host.shell().offered().front(), std::vector<fs::path>{archive});
}

// Both exports use the same input and custom name, so their work folders and archive names would
// collide if they were derived from those alone.
TEST(SliceMediaBulk, ConcurrentCallsKeepTheirWork) {
  CutterHost host;
  auto talk = testing::make_tone(host.home.root() / "talk.wav", 4);
  // call() blocks until its command is done, so overlapping calls need a thread each.
  // launch::async rules out deferred execution, which would run them one after the other at get().
  auto a = std::async(std::launch::async, [&] {
    return host.call(
        "slice_media_bulk",
        {{"inputPath", talk.string()}, {"cuts", {{0, 1}}}, {"mediaType", "audio"}, {"customName", "same"}});
  });
  auto b = std::async(std::launch::async, [&] {
    return host.call(
        "slice_media_bulk",
        {{"inputPath", talk.string()}, {"cuts", {{1, 2}, {2, 1}}}, {"mediaType", "audio"}, {"customName", "same"}});
  });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  ASSERT_NE(*ra, *rb);
  // The calls ask for one and two pieces on purpose: a work folder shared between them could put
  // wrong counts into the archives.
  EXPECT_EQ(testing::read_zip(ra->get<std::string>()).size(), 1u);
  EXPECT_EQ(testing::read_zip(rb->get<std::string>()).size(), 2u);
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});
}

// Checks the exact ffmpeg command of each piece with a recording tool in place of ffmpeg, so no
// media is needed.
TEST(SliceMediaBulk, CodecArgumentsPerPiece) {
  CutterHost host;
  host.home.install_recorder("ffmpeg");
  // The stand-in reads nothing, but the command only passes on a path that is a regular file.
  const std::string movie = (host.home.root() / "movie.mkv").string();
  std::ofstream(movie) << "recorded, not read";
  struct Case {
    std::string media_type;
    std::string format;
    Strings codec;
  };
  // The codec arguments depend on media type and format: webm is encoded, mp4 copies the streams.
  // " M4A" must be trimmed and put into lower case before it is matched and used as the extension.
  const Case cases[] = {
      {"video", "webm", {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-c:a", "libopus"}},
      {"video", "mp4", {"-c", "copy", "-avoid_negative_ts", "make_zero"}},
      {"audio", " M4A", {"-codec:a", "aac", "-b:a", "192k"}},
  };
  // The recorder's list grows over all cases, so this is the offset of the current case: the
  // second one finds its two calls at 2 and 3.
  std::size_t seen = 0;
  for (const auto& c : cases) {
    // A length of 0.0005 s is still positive and therefore accepted; with three decimals it
    // reaches ffmpeg as 0.001, not as zero.
    auto reply = host.call("slice_media_bulk", {{"inputPath", movie},
                                                {"cuts", {{12.5, 3}, {20, 0.0005}}},
                                                {"mediaType", c.media_type},
                                                {"customFormat", c.format},
                                                {"customName", " show "}});
    ASSERT_TRUE(reply) << reply.error();
    auto recorded = host.home.recorded("ffmpeg");
    // An exact count also shows that no extra ffmpeg call is made besides one per piece.
    ASSERT_EQ(recorded.size(), seen + 2);
    for (std::size_t piece = 0; piece < 2; ++piece) {
      Strings argv = recorded[seen + piece]["argv"].get<Strings>();
      Strings expected{"-y", "-ss", piece == 0 ? "12.500" : "20.000", "-t", piece == 0 ? "3.000" : "0.001",
                       "-i", movie};
      expected.insert(expected.end(), c.codec.begin(), c.codec.end());
      // The last argument is the output path, whose work folder has no fixed name, so it is
      // counted here and checked separately below.
      ASSERT_EQ(argv.size(), expected.size() + 1);
      EXPECT_EQ(Strings(argv.begin(), argv.end() - 1), expected);
      std::string ext = to_lower_ascii(trim(c.format));
      EXPECT_EQ(fs::path(argv.back()).filename(), "show_segment_" + std::to_string(piece + 1) + "." + ext);
      // Going up two levels from the piece lands on the shared folder, so each export works in a
      // subfolder of its own.
      EXPECT_EQ(fs::path(argv.back()).parent_path().parent_path(), host.home.temp() / "vantorix_bulk_slice");
    }
    seen += 2;
  }
}

TEST(SliceMediaBulk, Failures) {
  CutterHost host;
  auto talk = testing::make_tone(host.home.root() / "talk.mp3", 5);
  // An empty input stands for the good 5 s tone, so a case names a file only when the file itself
  // is at fault.
  auto call = [&](nlohmann::json cuts, std::string input = "") {
    return host.call("slice_media_bulk",
                     {{"inputPath", input.empty() ? talk.string() : input}, {"cuts", cuts}, {"mediaType", "audio"}});
  };
  auto empty = call(nlohmann::json::array());
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "No cuts specified");
  // fs::exists is used here because names_in could not tell an absent folder from an empty one:
  // refused arguments must not even create the work folder.
  EXPECT_FALSE(fs::exists(host.home.temp() / "vantorix_bulk_slice"));

  auto zero = call({{0, 1}, {1, 0}});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "Invalid cut range for segment 2: start 1.000, duration 0.000");
  auto negative = call({{-2, 1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "Invalid cut range for segment 1: start -2.000, duration 1.000");
  EXPECT_FALSE(fs::exists(host.home.temp() / "vantorix_bulk_slice"));

  // The second of three pieces lies beyond the end: no archive, no work folder, segment 2 named.
  auto beyond = call({{0, 1}, {30, 1}, {2, 1}});
  // The tone is 5 s long, so a start at 30 s yields nothing. The valid third cut does not rescue
  // the export: one failed piece fails the whole call.
  ASSERT_FALSE(beyond);
  EXPECT_TRUE(beyond.error().starts_with("FFmpeg failed for segment 2: ")) << beyond.error();
  std::ofstream(host.home.root() / "text.mp3") << "no audio here\n";
  // Text, a missing file and a folder all fail at the first piece with the same message prefix.
  for (const auto& input : {host.home.root() / "text.mp3", host.home.root() / "missing.mp3", host.home.root()}) {
    auto failed = call({{0, 1}}, input.string());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("FFmpeg failed for segment 1: ")) << failed.error() << input;
  }
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});
  // All calls up to here failed, so the download folder must still be empty.
  EXPECT_EQ(testing::names_in(host.home.downloads()), Strings{});

  // An unwritable download folder: the writer's error wrapped, no archive, no work folder.
  ASSERT_TRUE(write_custom_download_dir(std::string("/proc/self")));
  auto blocked = call({{0, 1}});
  ASSERT_FALSE(blocked);
  // The cut itself is valid, so the failure comes from the packing step, and its message wraps the
  // one the archive writer gives.
  EXPECT_TRUE(blocked.error().starts_with("Zipping segments failed: Failed to create ZIP file on Desktop: "))
      << blocked.error();
  EXPECT_EQ(testing::names_in(host.home.temp() / "vantorix_bulk_slice"), Strings{});
  // Offers are recorded over the whole test; since every call failed, none may have been made.
  EXPECT_TRUE(host.shell().offered().empty());
}

}  // namespace
}  // namespace plenatrix

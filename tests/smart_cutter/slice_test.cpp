// One-range export: the codec table, number texts, names, free names, and the command with real and recorded ffmpeg.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/folders.h"
#include "smart_cutter/slice_options.h"
#include "tests/smart_cutter/cutter_host.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using testing::CutterHost;
using Strings = std::vector<std::string>;

// A filter can't work on a copied stream. A volume other than 1 therefore turns the plain copy of
// a video into a copy of the picture with the sound encoded as AAC, as the mkv row at 0.50 shows.
TEST(SliceOptions, CodecTable) {
  struct Case {
    std::string media_type;
    std::string extension;
    double volume;
    Strings args;
  };
  // Volumes that differ from 1 by only 0.005 get no filter, while 1.02 does. 0.0 is a real volume
  // that mutes, not a missing one. The media type is matched by exact case: "Audio" falls to the
  // stream copy even with an mp3 extension.
  const Case cases[] = {
      {"audio", "mp3", 1.0, {"-codec:a", "libmp3lame", "-b:a", "256k"}},
      {"audio", "m4a", 1.0, {"-codec:a", "aac", "-b:a", "192k"}},
      {"audio", "wav", 1.0, {"-codec:a", "pcm_s16le"}},
      {"audio", "mp4", 1.0, {"-codec:a", "libmp3lame", "-b:a", "256k"}},
      {"audio", "wav", 1.5, {"-codec:a", "pcm_s16le", "-af", "volume=1.50"}},
      {"audio", "mp3", 1.005, {"-codec:a", "libmp3lame", "-b:a", "256k"}},
      {"audio", "mp3", 0.995, {"-codec:a", "libmp3lame", "-b:a", "256k"}},
      {"audio", "mp3", 1.02, {"-codec:a", "libmp3lame", "-b:a", "256k", "-af", "volume=1.02"}},
      {"audio", "m4a", 0.0, {"-codec:a", "aac", "-b:a", "192k", "-af", "volume=0.00"}},
      {"video", "webm", 1.0, {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-c:a", "libopus"}},
      {"video",
       "webm",
       2.0,
       {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-c:a", "libopus", "-af", "volume=2.00"}},
      {"video", "mp4", 1.0, {"-c", "copy", "-avoid_negative_ts", "make_zero"}},
      {"Audio", "mp3", 1.0, {"-c", "copy", "-avoid_negative_ts", "make_zero"}},
      {"video", "mkv", 0.5, {"-c:v", "copy", "-c:a", "aac", "-af", "volume=0.50", "-avoid_negative_ts", "make_zero"}},
  };
  // All rows share one expectation, so the message names the row that failed.
  for (const auto& c : cases)
    EXPECT_EQ(slice_codec_args(c.media_type, c.extension, c.volume), c.args)
        << c.media_type << " " << c.extension << " " << c.volume;
}

TEST(SliceOptions, NumbersAndNames) {
  // Rounded to the nearest millisecond, not cut off: 1.23456 gives 1.235, not 1.234.
  EXPECT_EQ(seconds_text(1.23456), "1.235");
  EXPECT_EQ(seconds_text(10), "10.000");
  // A length that rounds to 0.000 would ask ffmpeg for nothing, which is why is_cut_range refuses
  // a duration of 0.0004 below.
  EXPECT_EQ(seconds_text(0.0004), "0.000");
  EXPECT_EQ(volume_filter(1.5), "volume=1.50");

  // Only the last extension goes, so a dot inside the title stays.
  EXPECT_EQ(slice_base_name(std::nullopt, "/m/talk.show.mp3"), "talk.show");
  EXPECT_EQ(slice_base_name("   ", "/m/talk.mp3"), "talk");
  EXPECT_EQ(slice_base_name("  my clip ", "/m/talk.mp3"), "my clip");
  // These bytes are not valid UTF-8, so the stem can't serve as a name and the fixed "cut" takes
  // its place. The path "/" has no file name at all and ends the same way.
  EXPECT_EQ(slice_base_name("", "/m/\xff\xfe.mp3"), "cut");
  EXPECT_EQ(slice_base_name(std::nullopt, "/"), "cut");
  EXPECT_EQ(slice_extension(" WAV ", "audio"), "wav");
  EXPECT_EQ(slice_extension(std::nullopt, "audio"), "mp3");
  EXPECT_EQ(slice_extension("  ", "video"), "mp4");
  // As in the codec table, only the exact "audio" counts as sound. Any change to this match must
  // be made in both places, or extension and codec disagree.
  EXPECT_EQ(slice_extension(std::nullopt, "Audio"), "mp4");

  EXPECT_TRUE(is_cut_range(0, 0.001));
  EXPECT_TRUE(is_cut_range(-0.0001, 2));  // passed as -0.000
  // The first element spells out std::pair to give the list its type; the bare braces after it
  // convert to that. The rows are a zero length, a length that rounds to zero, a start before
  // zero, a negative length and a start that is not a number.
  for (auto [start, duration] : {std::pair{0.0, 0.0}, {1.0, 0.0004}, {-1.0, 2.0}, {1.0, -1.0}, {std::nan(""), 1.0}})
    EXPECT_FALSE(is_cut_range(start, duration)) << start << " " << duration;
}

TEST(SliceOptions, FreeNamesAndUniqueFolders) {
  testing::TestHome home;
  const fs::path dir = home.root() / "names";
  fs::create_directories(dir / "clip_1.mp3");  // a folder also takes the name
  std::ofstream(dir / "clip.mp3") << "x";
  // Number 0 stands for the plain name, and suffixes start at 1. Here clip.mp3 is a file and
  // clip_1.mp3 a folder, so the first free number is 2.
  auto name_for = [](unsigned n) { return n == 0 ? std::string("clip.mp3") : "clip_" + std::to_string(n) + ".mp3"; };
  auto first = reserve_free_name(dir, name_for);
  // Nothing was written to the first name, yet it is taken: a reservation is a file on disk, so
  // the second caller moves on to clip_3.mp3.
  auto second = reserve_free_name(dir, name_for);
  EXPECT_EQ(first.path, dir / "clip_2.mp3");
  EXPECT_EQ(second.path, dir / "clip_3.mp3");
  EXPECT_TRUE(first.reserved && fs::exists(first.path));
  // The reserved file is still empty, so releasing it deletes it and frees the name.
  release_if_empty(first);
  EXPECT_FALSE(fs::exists(first.path));

  // The parent "work" does not exist yet and has to be made along the way.
  auto a = create_unique_folder(dir / "work", "bulk_x");
  auto b = create_unique_folder(dir / "work", "bulk_x");
  std::ofstream(dir / "work" / "bulk_x_2") << "a file takes the name too";
  auto c = create_unique_folder(dir / "work", "bulk_x");
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, dir / "work" / "bulk_x");
  EXPECT_EQ(*b, dir / "work" / "bulk_x_1");
  EXPECT_EQ(*c, dir / "work" / "bulk_x_3");
  // No folder can be made under /proc. The call must come back with a failure instead of trying
  // one number after another.
  auto blocked = create_unique_folder("/proc/plenatrix", "x");
  EXPECT_FALSE(blocked);
}

TEST(SliceMedia, ExactArgumentsAndFreeName) {
  CutterHost host;
  host.home.install_recorder("ffmpeg");
  const fs::path downloads = host.home.downloads();
  std::ofstream(downloads / "clip.mp3") << "old";
  std::ofstream(downloads / "clip_1.mp3") << "old";
  // The stand-in reads nothing, but the command only passes on a path that is a regular file.
  fs::create_directories(host.home.root() / "in put");
  // The space in the folder name shows that the path reaches ffmpeg as one argument, with no shell
  // splitting it.
  const std::string input = (host.home.root() / "in put" / "clip.wav").string();
  std::ofstream(input) << "recorded, not read";

  struct Case {
    nlohmann::json args;
    std::string output_name;
    Strings codec;
  };
  // The order of the rows matters: the last one gets "it's_1.mp4" only because the row before it
  // took "it's.mp4". Those two also differ in volumeScale, where null means no volume given and
  // leaves the streams copied, while 0 mutes and needs the sound encoded. A blank customName falls
  // back to the input's stem, giving clip.wav.
  const Case cases[] = {
      {{{"startTime", 1.23456}, {"duration", 10}, {"mediaType", "audio"}},
       "clip_2.mp3",
       {"-codec:a", "libmp3lame", "-b:a", "256k"}},
      {{{"startTime", 0},
        {"duration", 2.5},
        {"mediaType", "audio"},
        {"customFormat", " WAV "},
        {"customName", "  "},
        {"volumeScale", 1.02}},
       "clip.wav",
       {"-codec:a", "pcm_s16le", "-af", "volume=1.02"}},
      {{{"startTime", 3}, {"duration", 1}, {"mediaType", "video"}, {"customName", "it's"}, {"volumeScale", nullptr}},
       "it's.mp4",
       {"-c", "copy", "-avoid_negative_ts", "make_zero"}},
      {{{"startTime", 3}, {"duration", 1}, {"mediaType", "video"}, {"customName", "it's"}, {"volumeScale", 0}},
       "it's_1.mp4",
       {"-c:v", "copy", "-c:a", "aac", "-af", "volume=0.00", "-avoid_negative_ts", "make_zero"}},
  };
  // Counts one ffmpeg run for each command, so a second run or a skipped one fails at once.
  std::size_t calls = 0;
  for (const auto& c : cases) {
    nlohmann::json args = c.args;
    args["inputPath"] = input;
    auto reply = host.call("slice_media", args);
    ASSERT_TRUE(reply) << reply.error();
    const fs::path output = downloads / c.output_name;
    EXPECT_EQ(*reply, output.string());
    auto recorded = host.home.recorded("ffmpeg");
    ASSERT_EQ(recorded.size(), ++calls);
    // -ss and -t stand before -i, so they apply to reading the input. The codec arguments must
    // come after the input and before the output path, or ffmpeg would apply them to the wrong
    // file.
    Strings expected{
        "-y", "-ss", seconds_text(args["startTime"].get<double>()), "-t", seconds_text(args["duration"].get<double>()),
        "-i", input};
    expected.insert(expected.end(), c.codec.begin(), c.codec.end());
    expected.push_back(output.string());
    EXPECT_EQ(recorded.back()["argv"].get<Strings>(), expected);
    EXPECT_EQ(host.shell().offered().back(), std::vector<fs::path>{output});
  }
  // The expected arguments above were built with seconds_text itself and would share its mistakes.
  // These two checks compare with fixed texts: index 2 is the value after -ss, index 4 the one
  // after -t.
  EXPECT_EQ(host.home.recorded("ffmpeg")[0]["argv"][2], "1.235");
  EXPECT_EQ(host.home.recorded("ffmpeg")[0]["argv"][4], "10.000");
}

// The export and the mass cut replace the clipboard only with a word to the page: "clipboard-replaced" names what
// the clipboard holds now; where no desktop session owns a clipboard, nothing is said.
TEST(SliceMedia, TheClipboardIsReplacedOnlyWithANoticeToThePage) {
  CutterHost host;
  auto tone = testing::make_tone(host.home.root() / "tone.mp3", 3);
  // The listener and the checks at the end both take this lock, so the list is not read while a
  // notice is being added.
  std::mutex mutex;
  std::vector<nlohmann::json> notices;
  int listener = host.events().subscribe([&](const std::shared_ptr<const std::string>& frame) {
    auto event = nlohmann::json::parse(*frame);
    if (event["event"] != "clipboard-replaced") return;
    std::lock_guard lock(mutex);
    notices.push_back(event["payload"]);
  });
  const nlohmann::json cut{{"inputPath", tone.string()}, {"startTime", 0.5}, {"duration", 1.0}, {"mediaType", "audio"}};
  auto single = host.call("slice_media", cut);
  ASSERT_TRUE(single) << single.error();
  auto bulk = host.call(
      "slice_media_bulk",
      {{"inputPath", tone.string()}, {"cuts", {{{"start_time", 0.0}, {"duration", 1.0}}}}, {"mediaType", "audio"}});
  ASSERT_TRUE(bulk) << bulk.error();
  // Without a desktop session the cut must still succeed. The path is still offered to the shell,
  // which makes three offers, but only two notices.
  host.shell().desktop = false;
  auto unseen = host.call("slice_media", cut);
  ASSERT_TRUE(unseen) << unseen.error();
  // The listener holds references to mutex and notices, which are destroyed before the host. It
  // has to be gone by then, or a late event would write to dead objects.
  host.events().unsubscribe(listener);

  std::lock_guard lock(mutex);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], (nlohmann::json{{"paths", {*single}}}));
  // A mass cut puts its one archive on the clipboard, not the separate pieces.
  EXPECT_EQ(notices[1]["paths"].size(), 1u);
  EXPECT_EQ(fs::path(notices[1]["paths"][0].get<std::string>()).extension(), ".zip");
  EXPECT_EQ(host.shell().offered().size(), 3u);
}

TEST(SliceMedia, RealCutsAndBadInput) {
  CutterHost host;
  const fs::path dir = host.home.root();
  const fs::path downloads = host.home.downloads();
  auto tone = testing::make_tone(dir / "tone.mp3", 6);
  auto video = testing::make_tone(dir / "movie.mp4", 4, true);

  auto reply = host.call("slice_media", {{"inputPath", tone.string()},
                                         {"startTime", 1.0},
                                         {"duration", 2.0},
                                         {"mediaType", "audio"},
                                         {"customFormat", "wav"},
                                         {"volumeScale", 0.5}});
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, (downloads / "tone.wav").string());
  EXPECT_NEAR(testing::probe_duration(downloads / "tone.wav"), 2.0, 0.01);
  EXPECT_EQ(host.shell().offered().size(), 1u);

  reply = host.call("slice_media", {{"inputPath", video.string()},
                                    {"startTime", 0.0},
                                    {"duration", 2.0},
                                    {"mediaType", "video"},
                                    {"customFormat", "webm"}});
  ASSERT_TRUE(reply) << reply.error();
  // Encoded video and sound come in whole frames and packets, so the length is allowed to be
  // further off than that of the PCM cut above.
  EXPECT_NEAR(testing::probe_duration(downloads / "movie.webm"), 2.0, 0.1);

  // Bad input: ffmpeg's complaint or the range text, and nothing left in the download folder.
  fs::remove(downloads / "tone.wav");
  // Both good results must go, because the loop below expects the download folder to be empty
  // after each failure.
  fs::remove(downloads / "movie.webm");
  std::ofstream(dir / "text.mp3") << "not audio at all\n";
  struct Bad {
    std::string input;
    double start;
    double duration;
    std::string error_prefix;
  };
  // The tone lasts 6 seconds, so a start at 30 leaves nothing to encode and ffmpeg itself
  // complains. The last two rows fail the range check, and their text shows the numbers as
  // seconds_text writes them.
  const Bad bad[] = {
      {(dir / "missing.mp3").string(), 0, 1, "FFmpeg failed: "},
      {dir.string(), 0, 1, "FFmpeg failed: "},
      {(dir / "text.mp3").string(), 0, 1, "FFmpeg failed: "},
      {tone.string(), 30, 1, "FFmpeg failed: "},
      {tone.string(), 1, 0, "Invalid cut range: start 1.000, duration 0.000"},
      {tone.string(), -1, 2, "Invalid cut range: start -1.000, duration 2.000"},
  };
  for (const auto& b : bad) {
    auto failed =
        host.call("slice_media",
                  {{"inputPath", b.input}, {"startTime", b.start}, {"duration", b.duration}, {"mediaType", "audio"}});
    ASSERT_FALSE(failed) << b.input;
    EXPECT_EQ(failed.error().substr(0, b.error_prefix.size()), b.error_prefix) << failed.error();
    if (b.error_prefix.back() == ' ') EXPECT_GT(failed.error().size(), b.error_prefix.size());  // ffmpeg's text follows
    else EXPECT_EQ(failed.error(), b.error_prefix);
    // A name reserved for the output must be released again when the cut fails.
    EXPECT_EQ(testing::names_in(downloads), Strings{}) << b.input;
  }
  // Still the two offers of the good cuts: a failed one leaves the clipboard alone.
  EXPECT_EQ(host.shell().offered().size(), 2u);

  // An unwritable download folder: ffmpeg's own error.
  ASSERT_TRUE(write_custom_download_dir(std::string("/proc/self")));
  // /proc/self is a folder that exists but takes no new files, even from root, whom permission
  // bits would not stop.
  auto unwritable = host.call(
      "slice_media", {{"inputPath", tone.string()}, {"startTime", 0}, {"duration", 1}, {"mediaType", "audio"}});
  ASSERT_FALSE(unwritable);
  EXPECT_TRUE(unwritable.error().starts_with("FFmpeg failed: ")) << unwritable.error();
}

// ffmpeg's complaint reaches the page as its cause alone: no banner, no stream listing.
TEST(SliceMedia, FfmpegFailureIsItsCause) {
  CutterHost host;
  const fs::path text = host.home.root() / "text.mp3";
  std::ofstream(text) << "not audio at all\n";
  auto corrupt = host.call("slice_media",
                           {{"inputPath", text.string()}, {"startTime", 0}, {"duration", 1}, {"mediaType", "audio"}});
  ASSERT_FALSE(corrupt);
  const std::string& error = corrupt.error();
  // ffmpeg writes its tag with a memory address, as in "[mp3 @ 0x…]". The address changes from run
  // to run and is taken out.
  EXPECT_TRUE(error.starts_with("FFmpeg failed: [mp3] ")) << error;
  EXPECT_TRUE(error.ends_with("\n" + text.string() + ": Invalid argument")) << error;
  // After the prefix at most 400 bytes of ffmpeg's text are passed on.
  EXPECT_LE(error.size(), std::string("FFmpeg failed: ").size() + 400) << error;
  for (const char* banner : {"ffmpeg version", "configuration:", "libavutil", " @ 0x"})
    EXPECT_EQ(error.find(banner), std::string::npos) << banner << " in " << error;

  auto tone = testing::make_tone(host.home.root() / "tone.mp3", 2);
  auto beyond = host.call("slice_media",
                          {{"inputPath", tone.string()}, {"startTime", 30}, {"duration", 1}, {"mediaType", "audio"}});
  ASSERT_FALSE(beyond);
  // Compared whole, so nothing may stand before or after the cause. The sentence is ffmpeg's own,
  // and a release that words it differently fails here.
  EXPECT_EQ(beyond.error(),
            "FFmpeg failed: Output file is empty, nothing was encoded (check -ss / -t / -frames parameters if used)");
}

TEST(SliceMedia, FfmpegThatCannotStart) {
  CutterHost host;
  const fs::path input = host.home.root() / "x.mp3";
  std::ofstream(input) << "x";
  // The search path is narrowed to a folder that holds no ffmpeg. The optional allows it to be put
  // back right after the call, before the checks.
  std::optional<testing::ScopedEnv> no_search_path(std::in_place, "PATH", host.home.root().string());
  auto reply = host.call("slice_media",
                         {{"inputPath", input.string()}, {"startTime", 0}, {"duration", 1}, {"mediaType", "audio"}});
  no_search_path.reset();
  ASSERT_FALSE(reply);
  // A tool that can't start has a prefix of its own, "FFmpeg slice failed", apart from the "FFmpeg
  // failed" of a run that ended badly.
  EXPECT_EQ(reply.error(), "FFmpeg slice failed: No such file or directory");
  EXPECT_EQ(testing::names_in(host.home.downloads()), Strings{});
}

}  // namespace
}  // namespace plenatrix

// The media format table: the embedded JSON against its source, each extension's kind and content type, the
// extension lists each former copy held, the refusal of broken tables, and the format look-ups built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/media_formats.h"

namespace plenatrix {
namespace {

// Changes only the ASCII letters a to z, by their distance from 'a': "webm" becomes "WEBM", while
// the digit in "3gp" stays and gives "3GP". The sum is an int, so it is cast back to char.
std::string to_upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Reads the JSON from the source tree while the test runs, not at build time. A file that cannot
// be opened gives an empty string rather than an error, so the caller has to check for that.
std::string source_table() {
  std::ifstream file(std::string(PLENATRIX_SOURCE_DIR) + "/core/media_formats.json");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Ties three things together: the JSON file on disk, the text built into the program, and the
// parsed table that the look-ups use.
TEST(MediaFormats, TheEmbeddedTableIsTheSourceFileAndReadsCompletely) {
  const std::string source = source_table();
  // Stops the test when the file was not found, since an empty text would make the failures below
  // misleading.
  ASSERT_FALSE(source.empty());
  // Compares the whole text, so even a changed space or line ending in the JSON counts as a
  // difference from the embedded copy.
  EXPECT_EQ(media_formats_json(), source);
  auto parsed = parse_media_formats(source);
  // An assertion, not an expectation, because the loop below reads through the result, which holds
  // a table only when parsing succeeded. On failure the parser's reason is printed.
  ASSERT_TRUE(parsed) << parsed.error();
  for (const auto& entry : parsed->extensions) {
    EXPECT_FALSE(entry.extension.empty());
    // These three words are the whole set of kinds. The parser refuses others, as the "sound" case
    // in the last test shows.
    EXPECT_TRUE(entry.kind == "audio" || entry.kind == "video" || entry.kind == "image") << entry.extension;
    // A content type names the kind's family.
    if (!entry.content_type.empty()) {
      // The length plus one takes in the slash: for "audio" the first 6 characters of "audio/mpeg"
      // are "audio/". Without the slash, a type such as "audiox/..." would pass too.
      EXPECT_EQ(entry.content_type.substr(0, entry.kind.size() + 1), entry.kind + "/") << entry.extension;
    }
  }
  // The table behind the look-ups must have as many entries as the fresh parse. Only the counts
  // are compared here; the tests below check the contents.
  EXPECT_EQ(media_formats().extensions.size(), parsed->extensions.size());
  EXPECT_EQ(media_formats().targets.size(), parsed->targets.size());
}

// Kind and content type per extension: the page listener's former type list for media files and the local
// inputs ffmpeg reads; every extension has a content type.
TEST(MediaFormats, KindAndContentTypePerExtension) {
  struct Case {
    std::string extension, kind, content_type;
  };
  // One row for each extension in the table, 31 in all. An extension added to the JSON needs a row
  // here too, or the count after the loop fails.
  const Case cases[] = {
      {"mp3", "audio", "audio/mpeg"},      {"m4a", "audio", "audio/mp4"},        {"wav", "audio", "audio/wav"},
      {"ogg", "audio", "audio/ogg"},       {"opus", "audio", "audio/ogg"},       {"flac", "audio", "audio/flac"},
      {"aac", "audio", "audio/aac"},       {"mp4", "video", "video/mp4"},        {"m4v", "video", "video/mp4"},
      {"webm", "video", "video/webm"},     {"mkv", "video", "video/x-matroska"}, {"mov", "video", "video/quicktime"},
      {"avi", "video", "video/x-msvideo"}, {"flv", "video", "video/x-flv"},      {"wmv", "video", "video/x-ms-wmv"},
      {"hevc", "video", "video/H265"},     {"wma", "audio", "audio/x-ms-wma"},   {"aiff", "audio", "audio/aiff"},
      {"aif", "audio", "audio/aiff"},      {"ts", "video", "video/mp2t"},        {"3gp", "video", "video/3gpp"},
      {"mpg", "video", "video/mpeg"},      {"mpeg", "video", "video/mpeg"},      {"png", "image", "image/png"},
      {"jpg", "image", "image/jpeg"},      {"jpeg", "image", "image/jpeg"},      {"gif", "image", "image/gif"},
      {"webp", "image", "image/webp"},     {"ico", "image", "image/x-icon"},     {"bmp", "image", "image/bmp"},
      {"svg", "image", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const MediaExtension* entry = find_media_extension(c.extension);
    // The look-up returns a null pointer for an unknown extension, so the test must stop here
    // before the entry is read.
    ASSERT_NE(entry, nullptr) << c.extension;
    EXPECT_EQ(entry->kind, c.kind) << c.extension;
    EXPECT_EQ(entry->content_type, c.content_type) << c.extension;
    // The same type is asked for again through the shortcut by name, so that both ways to a
    // content type agree.
    EXPECT_EQ(media_content_type(c.extension), c.content_type) << c.extension;
  }
  // The loop shows that each row is in the table; the equal count shows that the table holds
  // nothing more. This works because the rows are all different and the parser refuses an
  // extension listed twice.
  EXPECT_EQ(media_formats().extensions.size(), std::size(cases));
  // The content type look-up ignores case; the entry look-up does not.
  EXPECT_EQ(media_content_type("MP3"), "audio/mpeg");
  EXPECT_EQ(media_content_type("WebM"), "video/webm");
  // A caller holding an extension in capitals must lower it before this look-up, or it gets a null
  // pointer for a format the table does have.
  EXPECT_EQ(find_media_extension("MP3"), nullptr);
  // Neither look-up trims its input: a leading dot or a trailing space makes a known extension
  // unknown. The entry look-up then answers with a null pointer, the content type look-up with an
  // empty text.
  for (std::string_view unknown : {"", "txt", "html", ".mp3", "mp3 ", "json"}) {
    EXPECT_EQ(find_media_extension(unknown), nullptr) << unknown;
    EXPECT_EQ(media_content_type(unknown), "") << unknown;
  }
}

// Each use holds exactly the list its former copy held.
TEST(MediaFormats, EachUseHoldsTheListItsCallerUsed) {
  struct Case {
    MediaUse use;
    std::vector<std::string> extensions;
  };
  // The lists are compared as vectors, so their order counts as well as their members. PageInput
  // has 29 of the 31 extensions; bmp and svg are the two left out.
  const Case cases[] = {
      {MediaUse::PageInput,
       {"mp3", "wav",  "m4a", "mp4", "webm", "mkv", "avi", "mov",  "flv", "wmv", "hevc", "flac", "ogg",  "opus", "aac",
        "wma", "aiff", "aif", "m4v", "ts",   "3gp", "mpg", "mpeg", "png", "jpg", "jpeg", "gif",  "webp", "ico"}},
      {MediaUse::LocatedOutput, {"mp3", "wav", "m4a", "mp4", "webm"}},
      {MediaUse::StreamTyped, {"mp3", "wav", "m4a", "webm", "ogg"}},
      {MediaUse::CutterExport, {"mp3", "wav", "m4a", "mp4", "webm"}},
      {MediaUse::SingleFrame, {"png", "jpg", "jpeg", "webp", "ico", "bmp"}},
  };
  for (const auto& c : cases) {
    // The list and the single question are two views of the same uses, so every extension in the
    // list must also answer yes to has_media_use.
    EXPECT_EQ(media_extensions_with(c.use), c.extensions) << static_cast<int>(c.use);
    for (const auto& extension : c.extensions) EXPECT_TRUE(has_media_use(extension, c.use)) << extension;
  }
  // The loop above only asks questions whose answer is yes; these need a no. Capitals do not
  // match, and being in the table is not enough: opus is a known audio extension but is not marked
  // as StreamTyped.
  EXPECT_FALSE(has_media_use("MP3", MediaUse::StreamTyped));
  EXPECT_FALSE(has_media_use("opus", MediaUse::StreamTyped));
  EXPECT_FALSE(has_media_use("gif", MediaUse::SingleFrame));
  EXPECT_FALSE(has_media_use("bmp", MediaUse::PageInput));
  EXPECT_FALSE(has_media_use("svg", MediaUse::PageInput));
}

// The local inputs are the formats ffmpeg commonly reads, each with a kind that decides where it goes; the
// open dialogs' filter is made from the audio and video ones, in the table's order, matching any case.
TEST(MediaFormats, LocalInputsHaveAKindAndMakeTheFileFilter) {
  const std::vector<std::string> inputs = media_extensions_with(MediaUse::PageInput);
  // Looks for each format separately and without regard to order, so a failure names the one that
  // is missing.
  for (const char* common : {"mp3", "wav", "m4a", "flac", "ogg", "opus", "aac", "wma", "aiff", "mp4", "webm",
                             "mkv", "mov", "avi", "m4v",  "ts",  "3gp",  "wmv", "flv", "mpg",  "hevc"})
    EXPECT_NE(std::find(inputs.begin(), inputs.end(), common), inputs.end()) << common;
  // The expected patterns are rebuilt here from the table by a second, simple version of the rule,
  // then compared as a whole with what media_file_filter_patterns returns.
  std::vector<std::string> expected_patterns;
  for (const std::string& extension : inputs) {
    const MediaExtension* entry = find_media_extension(extension);
    ASSERT_NE(entry, nullptr) << extension;
    EXPECT_TRUE(entry->kind == "audio" || entry->kind == "video" || entry->kind == "image") << extension;
    EXPECT_FALSE(entry->content_type.empty()) << extension;
    // Pictures are valid page inputs but are left out of the filter. Of the 29 inputs, 6 are
    // images, which leaves 23 patterns.
    if (entry->kind == "image") continue;
    std::string pattern = "*.";
    for (char c : extension) {
      // Each letter becomes a pair that matches both cases, while a digit stands alone: "mp3"
      // gives "*.[mM][pP]3". The std::string around the bracket is needed, because adding a char
      // to a bare literal would move a pointer instead of joining text.
      if (c >= 'a' && c <= 'z') pattern += std::string("[") + c + static_cast<char>(c - 'a' + 'A') + "]";
      else pattern += c;
    }
    expected_patterns.push_back(pattern);
  }
  const std::vector<std::string> patterns = media_file_filter_patterns();
  // Equal vectors mean the same patterns in the same order, with no image and no repeated entry
  // slipping in.
  EXPECT_EQ(patterns, expected_patterns);
  // The dialog's filter starts with the eleven formats it always offered, in their order.
  const std::vector<std::string> first{"*.[mM][pP]3",        "*.[wW][aA][vV]", "*.[mM]4[aA]",       "*.[mM][pP]4",
                                       "*.[wW][eE][bB][mM]", "*.[mM][kK][vV]", "*.[aA][vV][iI]",    "*.[mM][oO][vV]",
                                       "*.[fF][lL][vV]",     "*.[wW][mM][vV]", "*.[hH][eE][vV][cC]"};
  // Guards the next line, which builds a range of eleven patterns from the start; with a shorter
  // list that range would run past the end.
  ASSERT_GE(patterns.size(), first.size());
  // Written out by hand, these patterns also check the rule itself, which the loop above could get
  // wrong in the same way as the code. They fix the order too, so a new format has to come after
  // hevc among the audio and video inputs.
  EXPECT_EQ(std::vector<std::string>(patterns.begin(), patterns.begin() + first.size()), first);
  EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.3[gG][pP]"), patterns.end());
  // A spot check that png, though a page input, does not appear in the filter.
  EXPECT_EQ(std::find(patterns.begin(), patterns.end(), "*.[pP][nN][gG]"), patterns.end());
}

// The cutter draws a picture exactly for the extensions of kind video, in any case.
TEST(MediaFormats, VideoExtensionsAreTheVideoKind) {
  // Runs over the whole table instead of a fixed list, so a new extension is covered as soon as it
  // is added.
  for (const auto& entry : media_formats().extensions) {
    EXPECT_EQ(is_video_extension(entry.extension), entry.kind == "video") << entry.extension;
    // Asks again in capitals, for example "MP4". This question ignores case, unlike
    // find_media_extension, so callers may pass a file's extension as it is written.
    EXPECT_EQ(is_video_extension(to_upper(entry.extension)), entry.kind == "video") << entry.extension;
  }
  // Unknown text counts as not video instead of failing, and a dot or a space is not trimmed away.
  for (std::string_view other : {"", "txt", ".mp4", "mp4 "}) EXPECT_FALSE(is_video_extension(other)) << other;
}

// Covers the formats offered as results, which are separate from the extensions: webm_audio is a
// format name but no extension, and ogg is an extension but not a target.
TEST(MediaFormats, TargetFormatsDefaultsAndAudioOnlyFormats) {
  std::vector<std::string> targets;
  // Joins kind and format into one text, such as "audio:mp3", so a single comparison checks the
  // kind, the name and the order of every target.
  for (const auto& target : media_formats().targets) targets.push_back(target.kind + ":" + target.format);
  EXPECT_EQ(targets, (std::vector<std::string>{"audio:mp3", "audio:m4a", "audio:wav", "audio:webm_audio", "video:mp4",
                                               "video:webm", "image:png", "image:jpg", "image:webp", "image:ico"}));
  // Each default is also the first format of its kind in the list above, so reordering the targets
  // deserves a look at these lines. An unknown kind gives an empty text.
  EXPECT_EQ(default_target_format("audio"), "mp3");
  EXPECT_EQ(default_target_format("video"), "mp4");
  EXPECT_EQ(default_target_format("image"), "png");
  EXPECT_EQ(default_target_format("text"), "");

  // The answer depends on the exact format name: webm_audio is audio only while webm is not. Ogg
  // gets false although its extension is of kind audio, because it is no target format; capitals
  // and the kind's own name get false as well.
  const std::pair<std::string, bool> audio_only[] = {
      {"mp3", true},  {"m4a", true},  {"wav", true},  {"webm_audio", true}, {"webm", false},  {"mp4", false},
      {"png", false}, {"ogg", false}, {"MP3", false}, {"", false},          {"audio", false},
  };
  for (const auto& [format, expected] : audio_only) EXPECT_EQ(is_audio_only_format(format), expected) << format;
}

// The argument builders read the table; their results for every offered format stay as they were.
TEST(MediaFormats, ArgumentBuildersKeepTheirArguments) {
  using Args = std::vector<std::string>;
  // The formats that get "-frames:v 1" are the six of the SingleFrame use, so ffmpeg writes one
  // picture from its input. Gif is an image too but lacks that use and gets nothing. Names must
  // match exactly, so "PNG" gets no options.
  const std::pair<std::string, Args> conversion[] = {
      {"webm_audio", {"-vn"}},
      {"png", {"-frames:v", "1"}},
      {"jpg", {"-frames:v", "1"}},
      {"jpeg", {"-frames:v", "1"}},
      {"webp", {"-frames:v", "1"}},
      {"ico", {"-frames:v", "1"}},
      {"bmp", {"-frames:v", "1"}},
      {"gif", {}},
      {"mp3", {}},
      {"mp4", {}},
      {"webm", {}},
      {"PNG", {}},
  };
  for (const auto& [format, args] : conversion) EXPECT_EQ(ffmpeg_conversion_options(format), args) << format;

  // Single and batch downloads must ask for the same extraction; only the format name differs
  // between the three.
  for (std::string format : {"mp3", "m4a", "wav"}) {
    const Args extract{"--extract-audio", "--audio-format", format, "--audio-quality", "0"};
    EXPECT_EQ(single_download_format_args(format, false), extract) << format;
    EXPECT_EQ(batch_format_args(format), extract) << format;
  }
  // The slash in a selector means "otherwise": an audio stream in webm if there is one, else the
  // best audio of any type. No extraction step is requested here.
  EXPECT_EQ(single_download_format_args("webm_audio", true), (Args{"-f", "ba[ext=webm]/ba"}));
  EXPECT_EQ(batch_format_args("webm_audio"), (Args{"-f", "ba[ext=webm]/ba"}));
  // No value at all is different from an empty list: it says the format is not one that can be
  // downloaded to, even though ogg is a known extension.
  EXPECT_EQ(single_download_format_args("ogg", false), std::nullopt);
  // A range takes m4a audio first whatever the target format is, then any audio, and finally a
  // combined stream when no separate audio exists.
  EXPECT_EQ(range_stream_selector("webm_audio"), "ba[ext=m4a]/ba/b");
  EXPECT_EQ(range_stream_selector("wav"), "ba[ext=m4a]/ba/b");
  // The video format webm must not get the audio selector; its exact selector is left open here.
  EXPECT_NE(range_stream_selector("webm"), "ba[ext=m4a]/ba/b");
}

// ffmpeg's encoder settings of each use, read from the table, at unity volume and with a volume change.
TEST(MediaFormats, EncoderSettingsOfEachUse) {
  using Args = std::vector<std::string>;
  // An empty volume means unity, so no filter is needed. Otherwise it holds the complete filter
  // text, such as "volume=0.50", which goes into the settings unchanged.
  struct Case {
    EncoderUse use;
    std::string format;
    std::optional<std::string> volume;
    Args settings;
  };
  // Copying streams keeps their timestamps, which can be negative after a cut; make_zero shifts
  // them so that the output starts at zero.
  const Args copy_zero{"-c", "copy", "-avoid_negative_ts", "make_zero"};
  const Args lame_256{"-codec:a", "libmp3lame", "-b:a", "256k"};
  // Formats without an entry of their own take the use's "*" entry: png and "MP3" are copied for
  // Range, and flac gets the mp3 settings for SliceAudio. A filter cannot work on a copied stream,
  // so mkv with a volume copies only the video and encodes the audio as aac; webm encodes its
  // audio anyway and just gains the filter. Editor is asked by "video" or "audio", not by an
  // extension.
  const Case cases[] = {
      {EncoderUse::Range, "mp3", std::nullopt, {"-c:a", "libmp3lame", "-q:a", "0"}},
      {EncoderUse::Range, "wav", std::nullopt, {"-c:a", "pcm_s16le"}},
      {EncoderUse::Range, "webm_audio", std::nullopt, {"-vn", "-c:a", "libopus"}},
      {EncoderUse::Range,
       "webm",
       std::nullopt,
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}},
      {EncoderUse::Range, "m4a", std::nullopt, {"-c", "copy"}},
      {EncoderUse::Range, "mp4", std::nullopt, {"-c", "copy"}},
      {EncoderUse::Range, "png", std::nullopt, {"-c", "copy"}},
      {EncoderUse::Range, "MP3", std::nullopt, {"-c", "copy"}},
      {EncoderUse::SliceAudio, "mp3", std::nullopt, lame_256},
      {EncoderUse::SliceAudio, "m4a", std::nullopt, {"-codec:a", "aac", "-b:a", "192k"}},
      {EncoderUse::SliceAudio, "wav", std::nullopt, {"-codec:a", "pcm_s16le"}},
      {EncoderUse::SliceAudio, "webm", std::nullopt, lame_256},
      {EncoderUse::SliceAudio, "flac", std::nullopt, lame_256},
      {EncoderUse::SliceAudio, "m4a", "volume=0.50", {"-codec:a", "aac", "-b:a", "192k", "-af", "volume=0.50"}},
      {EncoderUse::SliceVideo,
       "webm",
       std::nullopt,
       {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-c:a", "libopus"}},
      {EncoderUse::SliceVideo,
       "webm",
       "volume=2.00",
       {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-c:a", "libopus", "-af", "volume=2.00"}},
      {EncoderUse::SliceVideo, "mp4", std::nullopt, copy_zero},
      {EncoderUse::SliceVideo, "mp3", std::nullopt, copy_zero},
      {EncoderUse::SliceVideo,
       "mkv",
       "volume=1.50",
       {"-c:v", "copy", "-c:a", "aac", "-af", "volume=1.50", "-avoid_negative_ts", "make_zero"}},
      {EncoderUse::Drop, "mp3", std::nullopt, lame_256},
      {EncoderUse::Editor,
       "video",
       std::nullopt,
       {"-c:v", "libx264", "-preset", "veryfast", "-crf", "20", "-pix_fmt", "yuv420p"}},
      {EncoderUse::Editor, "audio", std::nullopt, {"-c:a", "aac", "-b:a", "192k"}},
  };
  // All rows share one assertion, so the message names the use by number, the format and the
  // volume to identify the row that failed.
  for (const auto& c : cases)
    EXPECT_EQ(encoder_settings(c.use, c.format, c.volume), c.settings)
        << static_cast<int>(c.use) << " " << c.format << " " << c.volume.value_or("unity");
  // A quality's bitrate fills the settings' slot; a format without them has none.
  EXPECT_EQ(bitrate_encoder_settings("mp3", 128), (Args{"-c:a", "libmp3lame", "-b:a", "128k"}));
  // The number is in thousands of bits per second and gets its "k" here: 320 fills "{bitrate}" as
  // "320k".
  EXPECT_EQ(bitrate_encoder_settings("m4a", 320), (Args{"-c:a", "aac", "-b:a", "320k"}));
  // Wav holds uncompressed samples, so a bitrate means nothing for it and the list is empty.
  EXPECT_EQ(bitrate_encoder_settings("wav", 128), Args{});
}

// A broken table is refused with a reason instead of being read half.
TEST(MediaFormats, RefusesIncompleteTables) {
  // The parts below are the sound pieces that the broken tables are put together from. Each kind
  // needs at least one target, and each target must name an extension found in good_entries.
  const std::string targets =
      R"("targets": {"audio": [{"extension": "mp3", "format": "mp3"}], "video": [{"extension": "mp4", "format": "mp4"}],
         "image": [{"extension": "png", "format": "png"}]})";
  // The png entry has a null content type and the mp4 entry an empty list of uses; both are
  // allowed, unlike leaving the field out.
  const std::string good_entries =
      R"({"extension": "mp3", "kind": "audio", "content_type": "audio/mpeg", "uses": ["stream_typed"]},
         {"extension": "mp4", "kind": "video", "content_type": "video/mp4", "uses": []},
         {"extension": "png", "kind": "image", "content_type": null, "uses": ["single_frame"]})";
  // Holds all six uses. An entry is either a plain list or a pair for unity and volume, where the
  // volume list carries the "{volume}" slot.
  const std::string good_encoders =
      R"("range": {"*": ["-c", "copy"]}, "slice_audio": {"*": ["-b:a", "256k"]},
         "slice_video": {"*": {"unity": ["-c", "copy"], "volume": ["-af", "{volume}"]}}, "drop": {"mp3": ["-b:a", "256k"]},
         "bitrate": {"mp3": ["-b:a", "{bitrate}"]}, "editor": {"video": ["-c:v", "libx264"]})";
  // The same without bitrate and editor, so that a case can add its own faulty version of either
  // without naming a use twice.
  const std::string first_four =
      R"("range": {"*": ["-c", "copy"]}, "slice_audio": {"*": ["-b:a", "256k"]},
         "slice_video": {"*": ["-c", "copy"]}, "drop": {"mp3": ["-b:a", "256k"]})";
  // Starts with a comma because the result is placed straight after the targets.
  auto encoders = [&](const std::string& part) { return ", \"encoders\": {" + part + "}"; };
  // Builds a whole table with one part exchanged. An extra entry must bring its own leading comma,
  // and an empty encoder part stands for the good one.
  auto table = [&](const std::string& extra_entry, const std::string& target_part,
                   const std::string& encoder_part = "") {
    return "{\"extensions\": [" + good_entries + extra_entry + "], " + target_part +
           (encoder_part.empty() ? encoders(good_encoders) : encoder_part) + "}";
  };
  // The unbroken table has to be accepted first; otherwise the cases below could be refused for a
  // fault in the shared pieces instead of their own.
  ASSERT_TRUE(parse_media_formats(table("", targets)));
  // Where a table has several faults, the reason shows which check comes first: extensions before
  // targets, targets before encoders, and a missing video format before a missing image format.
  // The misspelt "slice_vidoe" is intended, to show that an unknown use is refused and not
  // skipped. An empty list, a number in a list, and a volume list without its "{volume}" slot all
  // give the same reason.
  const std::pair<std::string, std::string> broken[] = {
      {"not json", "the media format table is not valid JSON"},
      {table(R"(, {"kind": "audio", "content_type": "audio/ogg", "uses": []})", targets),
       "a media extension entry has no extension"},
      {table(R"(, {"extension": "ogg", "content_type": "audio/ogg", "uses": []})", targets),
       "media extension ogg has no known kind"},
      {table(R"(, {"extension": "ogg", "kind": "sound", "content_type": "audio/ogg", "uses": []})", targets),
       "media extension ogg has no known kind"},
      {table(R"(, {"extension": "ogg", "kind": "audio", "uses": []})", targets),
       "media extension ogg has no content type (null for none)"},
      {table(R"(, {"extension": "ogg", "kind": "audio", "content_type": "", "uses": []})", targets),
       "media extension ogg has no content type (null for none)"},
      {table(R"(, {"extension": "ogg", "kind": "audio", "content_type": "audio/ogg"})", targets),
       "media extension ogg has no list of uses"},
      {table(R"(, {"extension": "ogg", "kind": "audio", "content_type": "audio/ogg", "uses": ["streamed"]})", targets),
       "media extension ogg has an unknown use"},
      {table(R"(, {"extension": "OGG", "kind": "audio", "content_type": "audio/ogg", "uses": []})", targets),
       "media extension OGG is not lower case without a dot"},
      {table(R"(, {"extension": ".ogg", "kind": "audio", "content_type": "audio/ogg", "uses": []})", targets),
       "media extension .ogg is not lower case without a dot"},
      {table(R"(, {"extension": "mp3", "kind": "audio", "content_type": "audio/mpeg", "uses": []})", targets),
       "media extension mp3 is listed twice"},
      {table("", R"("targets": {"audio": [{"extension": "mp3", "format": "mp3"}], "video": []})"),
       "the media format table offers no video format"},
      {table("", R"("targets": {"audio": [{"extension": "ogg", "format": "ogg"}],
                                "video": [{"extension": "mp4", "format": "mp4"}],
                                "image": [{"extension": "png", "format": "png"}]})"),
       "target format ogg names an extension the table lacks"},
      {table("", R"("targets": {"audio": [{"extension": "mp3"}], "video": [{"extension": "mp4", "format": "mp4"}],
                                "image": [{"extension": "png", "format": "png"}]})"),
       "a target format of audio has no extension or format name"},
      {"{\"extensions\": [" + good_entries + "]}", "the media format table has no target formats"},
      {"{\"extensions\": [" + good_entries + "], " + targets + "}", "the media format table has no encoder settings"},
      {table("", targets, encoders(R"("range": {"*": ["-c", "copy"]}, "slice_audio": {"*": ["-b:a", "256k"]},
                                      "drop": {"mp3": ["-b:a", "256k"]})")),
       "the media format table has no encoder settings for slice_video"},
      {table("", targets, encoders(good_encoders + R"(, "slice_vidoe": {"*": ["-c", "copy"]})")),
       "the media format table has encoder settings for an unknown use slice_vidoe"},
      {table("", targets, encoders(R"("range": {"mp3": ["-q:a", "0"]}, "slice_audio": {"*": ["-b:a", "256k"]},
                                      "slice_video": {"*": ["-c", "copy"]}, "drop": {"mp3": ["-b:a", "256k"]})")),
       "the encoder settings of range have no entry *"},
      {table("", targets, encoders(R"("range": {"*": ["-c", "copy"]}, "slice_audio": {"*": ["-b:a", "256k"]},
                                      "slice_video": {"*": ["-c", "copy"]}, "drop": {"m4a": ["-b:a", "192k"]})")),
       "the encoder settings of drop have no entry mp3"},
      {table("", targets, encoders(R"("range": {"*": ["-c", 0]}, "slice_audio": {"*": ["-b:a", "256k"]},
                                      "slice_video": {"*": ["-c", "copy"]}, "drop": {"mp3": ["-b:a", "256k"]})")),
       "the encoder settings of range for * are not lists of texts"},
      {table("", targets, encoders(R"("range": {"*": ["-c", "copy"]}, "slice_audio": {"wav": []},
                                      "slice_video": {"*": ["-c", "copy"]}, "drop": {"mp3": ["-b:a", "256k"]})")),
       "the encoder settings of slice_audio for wav are not lists of texts"},
      {table("", targets, encoders(R"("range": {"*": ["-c", "copy"]}, "slice_audio": {"*": ["-b:a", "256k"]},
                                      "slice_video": {"*": {"unity": ["-c", "copy"], "volume": ["-af", "volume"]}},
                                      "drop": {"mp3": ["-b:a", "256k"]})")),
       "the encoder settings of slice_video for * are not lists of texts"},
      {table("", targets, encoders(first_four + R"(, "editor": {"video": ["-c:v", "libx264"]})")),
       "the media format table has no encoder settings for bitrate"},
      {table("", targets,
             encoders(first_four +
                      R"(, "bitrate": {"m4a": ["-b:a", "{bitrate}"]}, "editor": {"video": ["-c:v", "libx264"]})")),
       "the encoder settings of bitrate have no entry mp3"},
      {table("", targets,
             encoders(first_four +
                      R"(, "bitrate": {"mp3": ["-b:a", "{bitrate}"]}, "editor": {"audio": ["-c:a", "aac"]})")),
       "the encoder settings of editor have no entry video"},
      {"{\"targets\": {}}", "the media format table has no list of extensions"},
  };
  for (const auto& [text, reason] : broken) {
    auto parsed = parse_media_formats(text);
    // Ends the test at the first table that is wrongly accepted, because there is no error to read
    // from a successful result.
    ASSERT_FALSE(parsed) << text;
    // The full text is compared, so rewording a message in the parser means changing it here as
    // well.
    EXPECT_EQ(parsed.error(), reason) << text;
  }
}

}  // namespace
}  // namespace plenatrix

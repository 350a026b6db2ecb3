// The yt-dlp builder: every use's argument list byte for byte (with each quality choice too), without and with the
// stored cookies choice and speed limit, the later options' place in the list, and the request it makes (environment,
// scope, line follower).
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "core/engine.h"
#include "core/media_formats.h"
#include "core/tool_runner.h"
#include "core/ytdlp_command.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::TestHome;
using Strings = std::vector<std::string>;

// The "?" and "&" are characters a shell would treat specially; the lists expect the link as one
// argument, with no quoting or escaping added.
const std::string kLink = "https://media.example.com/watch?v=1&list=2";
// In yt-dlp's selector syntax "/" separates alternatives tried from left to right and "+" merges
// two streams. This one asks for H.264 video in mp4 with m4a audio, then for any mp4 with m4a, and
// at last for the best of whatever the site offers.
const std::string kMp4Selector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
    "bestvideo+bestaudio / best";

// One row of the tables. The command is kept as a function and built anew at each comparison,
// after the test has stored or cleared its settings, so a row holds whether the settings are read
// while building or while listing the arguments.
struct Case {
  std::string use;
  std::function<YtdlpCommand()> build;
  // Arguments only: the program path handed to the builder is not among them, and reaches the
  // request as its program.
  Strings expected;        // without cookies
  // An index into the plain list, and also the place of the speed limit. In {"--print", "title",
  // link} it is 2, so the pair lands just before the link. Where the list has "--" it is the index
  // of that separator, as 10 for the web stream without aria2c. It must not exceed the list's
  // size, since the tests add it to begin() unchecked.
  std::size_t cookies_at;  // where "--cookies-from-browser" and the choice go
};

std::vector<Case> cases() {
  // These rows spell their lists out in full instead of sharing a prefix, because the uses differ
  // in small ways: the range mode title has no "--js-runtimes", some lists put the link near the
  // front and others at the end, and only some guard it with "--". An empty ffmpeg folder is still
  // passed as an empty argument after "--ffmpeg-location", not left out.
  return {
      {"get_direct_media_url",
       [] { return direct_url_command("yt-dlp", kLink); },
       {"--js-runtimes", "node", "--get-url", kLink},
       3},
      {"prepare_web_stream without aria2c",
       [] { return web_stream_command("/t/yt-dlp", "/t/temp_play/stream.mp4", "/t", false, kLink); },
       {"--js-runtimes", "node", "-o", "/t/temp_play/stream.mp4", "-f",
        "bestvideo[vcodec^=avc][ext=mp4]+bestaudio[ext=m4a]/best[vcodec^=avc][ext=mp4]/best[ext=mp4]/best",
        "--force-overwrites", "--ffmpeg-location", "/t", "--no-mtime", "--", kLink},
       10},
      {"prepare_web_stream with aria2c",
       [] { return web_stream_command("/t/yt-dlp", "/t/temp_play/stream.mp4", "/t", true, kLink); },
       {"--js-runtimes", "node", "-o", "/t/temp_play/stream.mp4", "-f",
        "bestvideo[vcodec^=avc][ext=mp4]+bestaudio[ext=m4a]/best[vcodec^=avc][ext=mp4]/best[ext=mp4]/best",
        "--force-overwrites", "--ffmpeg-location", "/t", "--no-mtime", "--downloader", "aria2c", "--", kLink},
       12},
      // Audio only: an m4a or any audio stream, else a combined stream whose audio the cut keeps.
      {"range mode stream addresses, audio",
       [] { return stream_addresses_command("/t/yt-dlp", range_stream_selector("mp3"), kLink); },
       {"--js-runtimes", "node", "-g", "-f", "ba[ext=m4a]/ba/b", kLink},
       5},
      {"range mode stream addresses, video",
       [] { return stream_addresses_command("/t/yt-dlp", range_stream_selector("mp4"), kLink); },
       {"--js-runtimes", "node", "-g", "-f",
        "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bestvideo+bestaudio / best", kLink},
       5},
      {"range mode title", [] { return title_command("/t/yt-dlp", kLink); }, {"--print", "title", kLink}, 2},
      {"download mode, mp3",
       [] {
         // The format arguments come as an optional, so the star is valid only for a format that
         // download mode offers. "home:" is where the finished file goes and "temp:" where the
         // partial files go; "after_move:filepath" has yt-dlp print the final path once the file
         // is in place.
         return single_download_command("/t/yt-dlp", kLink, "/t", "/d", "/w/download_1", "%(title)s.%(ext)s",
                                        *single_download_format_args("mp3", false));
       },
       {"--js-runtimes",
        "node",
        "--print",
        "after_move:filepath",
        kLink,
        "--ffmpeg-location",
        "/t",
        "--paths",
        "home:/d",
        "--paths",
        "temp:/w/download_1",
        "--output",
        "%(title)s.%(ext)s",
        "--no-playlist",
        "--concurrent-fragments",
        "8",
        "--postprocessor-args",
        "ffmpeg:-threads 0 -preset superfast",
        "--no-check-certificate",
        "--no-mtime",
        "--extract-audio",
        "--audio-format",
        "mp3",
        "--audio-quality",
        "0",
        "--progress",
        "--newline"},
       4},
      {"download mode, mp4 kept",
       [] {
         // The false marks a file to be kept, which for mp4 adds "--recode-video mp4": the last
         // alternatives of the selector may yield another container, and the recoding turns that
         // into mp4.
         return single_download_command("/t/yt-dlp", kLink, "/t", "/d", "/w/download_1", "%(title)s.%(ext)s",
                                        *single_download_format_args("mp4", false));
       },
       {"--js-runtimes",
        "node",
        "--print",
        "after_move:filepath",
        kLink,
        "--ffmpeg-location",
        "/t",
        "--paths",
        "home:/d",
        "--paths",
        "temp:/w/download_1",
        "--output",
        "%(title)s.%(ext)s",
        "--no-playlist",
        "--concurrent-fragments",
        "8",
        "--postprocessor-args",
        "ffmpeg:-threads 0 -preset superfast",
        "--no-check-certificate",
        "--no-mtime",
        "-S",
        "vcodec:h264,res,acodec:m4a",
        "-f",
        kMp4Selector,
        "--recode-video",
        "mp4",
        "--progress",
        "--newline"},
       4},
      {"download mode, webm temporary",
       [] {
         // The true marks a temporary file. Its home folder is the temporary folder itself and its
         // partial files go one level below. The name is fixed in advance except for %(ext)s,
         // which yt-dlp fills in when it knows the stream it took.
         return single_download_command("yt-dlp", kLink, "/t", "/tmp/VantorixTemp", "/tmp/VantorixTemp/download_7",
                                        "temp_media_7.%(ext)s", *single_download_format_args("webm", true));
       },
       {"--js-runtimes",
        "node",
        "--print",
        "after_move:filepath",
        kLink,
        "--ffmpeg-location",
        "/t",
        "--paths",
        "home:/tmp/VantorixTemp",
        "--paths",
        "temp:/tmp/VantorixTemp/download_7",
        "--output",
        "temp_media_7.%(ext)s",
        "--no-playlist",
        "--concurrent-fragments",
        "8",
        "--postprocessor-args",
        "ffmpeg:-threads 0 -preset superfast",
        "--no-check-certificate",
        "--no-mtime",
        "-f",
        "bv*[ext=webm]+ba[ext=webm]/b[ext=webm]",
        "--progress",
        "--newline"},
       4},
      {"cutter title",
       [] { return track_title_command("/t/yt-dlp", kLink); },
       {"--js-runtimes", "node", "--get-title", "--no-playlist", kLink},
       4},
      {"cutter download",
       [] { return track_download_command("/t/yt-dlp", kLink, "/t", "/c/My Track.%(ext)s"); },
       {"--js-runtimes", "node", kLink, "--ffmpeg-location", "/t", "--extract-audio", "--audio-format", "mp3",
        "--audio-quality", "0", "--output", "/c/My Track.%(ext)s", "--no-playlist"},
       2},
      {"cutter download, ffmpeg on the search path",
       [] { return track_download_command("/t/yt-dlp", kLink, "", "/c/t.%(ext)s"); },
       {"--js-runtimes", "node", kLink, "--ffmpeg-location", "", "--extract-audio", "--audio-format", "mp3",
        "--audio-quality", "0", "--output", "/c/t.%(ext)s", "--no-playlist"},
       2},
      {"media info",
       [] { return media_info_command("/t/yt-dlp", kLink); },
       {"--js-runtimes", "node", "-J", "--flat-playlist", "--", kLink},
       4},
      {"batch, m4a",
       [] { return batch_download_command("/t/yt-dlp", kLink, "/t", "/b/vantorix_1_0", batch_format_args("m4a")); },
       {"--js-runtimes",
        "node",
        kLink,
        "--ffmpeg-location",
        "/t",
        "--paths",
        "/b/vantorix_1_0",
        "--output",
        "%(title)s.%(ext)s",
        "--no-playlist",
        "--concurrent-fragments",
        "8",
        "--postprocessor-args",
        "ffmpeg:-threads 0",
        "--no-check-certificate",
        "--no-mtime",
        "--extract-audio",
        "--audio-format",
        "m4a",
        "--audio-quality",
        "0"},
       2},
      {"batch, other format",
       [] { return batch_download_command("/t/yt-dlp", kLink, "/t", "/b/vantorix_1_0", batch_format_args("mkv")); },
       {"--js-runtimes", "node", kLink, "--ffmpeg-location", "/t", "--paths", "/b/vantorix_1_0", "--output",
        "%(title)s.%(ext)s", "--no-playlist", "--concurrent-fragments", "8", "--postprocessor-args",
        "ffmpeg:-threads 0", "--no-check-certificate", "--no-mtime", "-f",
        "bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / bestvideo+bestaudio / best"},
       2},
      {"playlist entry, mp3 (a \"%\" in the name is taken literally)",
       [] {
         // The output name is a yt-dlp template in which "%" starts a field, so the builder
         // doubles it and then adds the extension field: "07 - 100% Tone" becomes "07 - 100%%
         // Tone.%(ext)s". Unlike download mode, this use puts the link last, behind "--", and
         // gives ffmpeg no preset.
         return playlist_entry_command("/t/yt-dlp", kLink, "/t", "/d/List", "/w/playlist_1", "07 - 100% Tone",
                                       *single_download_format_args("mp3", false));
       },
       {"--js-runtimes",
        "node",
        "--print",
        "after_move:filepath",
        "--ffmpeg-location",
        "/t",
        "--paths",
        "home:/d/List",
        "--paths",
        "temp:/w/playlist_1",
        "--output",
        "07 - 100%% Tone.%(ext)s",
        "--no-playlist",
        "--concurrent-fragments",
        "8",
        "--postprocessor-args",
        "ffmpeg:-threads 0",
        "--no-check-certificate",
        "--no-mtime",
        "--extract-audio",
        "--audio-format",
        "mp3",
        "--audio-quality",
        "0",
        "--progress",
        "--newline",
        "--",
        kLink},
       26},
  };
}

// The download mode's list for `link` with the given format additions, as the table above spells it.
Strings single_list(const Strings& additions, const std::string& home = "/d", const std::string& temp = "/w/download_1",
                    const std::string& output = "%(title)s.%(ext)s") {
  // The fixed part is written out here and not taken from the builder, so a change to the
  // builder's options shows up as a difference. The link is at index 4, which is why the rows
  // using this list have 4 as their cookies place.
  Strings list{"--js-runtimes",
               "node",
               "--print",
               "after_move:filepath",
               kLink,
               "--ffmpeg-location",
               "/t",
               "--paths",
               "home:" + home,
               "--paths",
               "temp:" + temp,
               "--output",
               output,
               "--no-playlist",
               "--concurrent-fragments",
               "8",
               "--postprocessor-args",
               "ffmpeg:-threads 0 -preset superfast",
               "--no-check-certificate",
               "--no-mtime"};
  // The format additions follow the fixed options, and the two progress options close the list
  // after them.
  list.insert(list.end(), additions.begin(), additions.end());
  list.insert(list.end(), {"--progress", "--newline"});
  return list;
}
// The batch counterpart of single_list. It has no "--print" at the front, so the link is at index
// 2, and no progress options at the end, so the additions come last. Its ffmpeg arguments carry
// the thread count but no preset.
Strings entry_list(const Strings& additions) {
  Strings list{"--js-runtimes",
               "node",
               kLink,
               "--ffmpeg-location",
               "/t",
               "--paths",
               "/b/vantorix_1_0",
               "--output",
               "%(title)s.%(ext)s",
               "--no-playlist",
               "--concurrent-fragments",
               "8",
               "--postprocessor-args",
               "ffmpeg:-threads 0",
               "--no-check-certificate",
               "--no-mtime"};
  list.insert(list.end(), additions.begin(), additions.end());
  return list;
}

// These helpers fill a choice by its kind: a height in lines or a bitrate in kbit/s goes into the
// number, a format id into the text. The member a kind does not use stays 0 or empty, and the
// editor choice uses neither.
QualityChoice height(int lines) { return {QualityChoice::Kind::Height, lines, ""}; }
QualityChoice bitrate(int kbits) { return {QualityChoice::Kind::AudioBitrate, kbits, ""}; }
QualityChoice format_id(std::string id) { return {QualityChoice::Kind::FormatId, 0, std::move(id)}; }
const QualityChoice kEditor{QualityChoice::Kind::Editor, 0, ""};

// Builds the same download as the plain rows but with a quality choice, so a row differs from them
// only in its additions.
YtdlpCommand single_with(const std::string& format, bool is_temp, const QualityChoice& quality) {
  auto additions = download_format_additions(DownloadUse::Single, format, is_temp, quality);
  // Having no additions means the format is not offered. Throwing makes GoogleTest report the test
  // as failed with the format's name, where dereferencing the empty optional would be undefined
  // behaviour. It happens inside the row's build function, so it is raised during the test and not
  // while the table is made.
  if (!additions) throw std::logic_error("no additions for " + format);
  return single_download_command("/t/yt-dlp", kLink, "/t", "/d", "/w/download_1", "%(title)s.%(ext)s", *additions);
}
// The entry counterpart of single_with; the temporary flag is always false for this use.
YtdlpCommand entry_with(const std::string& format, const QualityChoice& quality) {
  auto additions = download_format_additions(DownloadUse::Entry, format, false, quality);
  if (!additions) throw std::logic_error("no additions for " + format);
  return batch_download_command("/t/yt-dlp", kLink, "/t", "/b/vantorix_1_0", *additions);
}

// "<=?" also accepts streams whose height the site does not state, which a plain "<=" would drop.
// The order of choice is video with m4a audio, video with any audio, then one combined stream, all
// within the limit of 480 lines.
const std::string kTallestAt480 = "bv*[height<=?480]+ba[ext=m4a]/bv*[height<=?480]+ba/b[height<=?480]";
// Prefers H.264 video with AAC audio, as two streams or as one file, and otherwise takes the best
// of any codec. The rows that use it merge into mkv, a container that can hold very different
// codec pairs.
const std::string kEditorSelector = "bv*[vcodec^=avc]+ba[acodec^=mp4a]/b[vcodec^=avc][acodec^=mp4a] / bv*+ba/b";

// Each quality choice's list, for the uses that take one.
std::vector<Case> quality_cases() {
  // With a height, "res" moves to the front of the sort order, so the tallest stream within the
  // limit wins before the codec counts. A bitrate of 128 is written twice, as "128K" for yt-dlp's
  // own option and as "128k" for the encoder; that puts "--postprocessor-args" in the list twice,
  // each with its own prefix. For range mode at height 720 the cookies place is 5, before
  // "--format-sort" and not before the link, because the sort option comes later in the fixed
  // order.
  return {
      {"download mode, mp4 kept, height 480", [] { return single_with("mp4", false, height(480)); },
       single_list({"-S", "res,vcodec:h264,acodec:m4a", "-f", kTallestAt480, "--recode-video", "mp4"}), 4},
      {"download mode, mp4 temporary, height 480", [] { return single_with("mp4", true, height(480)); },
       single_list({"-S", "res,vcodec:h264,acodec:m4a", "-f", kTallestAt480}), 4},
      {"download mode, webm, height 1080", [] { return single_with("webm", false, height(1080)); },
       single_list({"-f", "bv*[ext=webm][height<=?1080]+ba[ext=webm]/b[ext=webm][height<=?1080]"}), 4},
      {"download mode, mp3 at 128 kbit/s", [] { return single_with("mp3", false, bitrate(128)); },
       single_list({"--extract-audio", "--audio-format", "mp3", "--audio-quality", "128K", "--postprocessor-args",
                    "ExtractAudio:-c:a libmp3lame -b:a 128k"}),
       4},
      {"download mode, m4a at 256 kbit/s", [] { return single_with("m4a", false, bitrate(256)); },
       single_list({"--extract-audio", "--audio-format", "m4a", "--audio-quality", "256K", "--postprocessor-args",
                    "ExtractAudio:-c:a aac -b:a 256k"}),
       4},
      {"download mode, mp3 of format 251", [] { return single_with("mp3", false, format_id("251")); },
       single_list({"-f", "251", "--extract-audio", "--audio-format", "mp3", "--audio-quality", "0"}), 4},
      {"download mode, mp4 kept of formats 137+140", [] { return single_with("mp4", false, format_id("137+140")); },
       single_list({"-f", "137+140", "--recode-video", "mp4"}), 4},
      {"download mode, mp4 temporary of format hls-720", [] { return single_with("mp4", true, format_id("hls-720")); },
       single_list({"-f", "hls-720"}), 4},
      {"download mode, webm of format 22", [] { return single_with("webm", false, format_id("22")); },
       single_list({"-f", "22", "--recode-video", "webm"}), 4},
      {"download mode, webm audio of format 251", [] { return single_with("webm_audio", false, format_id("251")); },
       single_list({"-f", "251"}), 4},
      {"download mode, editor", [] { return single_with("mp4", false, kEditor); },
       single_list({"-S", "vcodec:h264,res,acodec:m4a", "-f", kEditorSelector, "--merge-output-format", "mkv"}), 4},
      {"batch, mp4, height 480", [] { return entry_with("mp4", height(480)); },
       entry_list({"-S", "res,vcodec:h264,acodec:m4a", "-f", kTallestAt480, "--recode-video", "mp4"}), 2},
      {"batch, other format, height 360", [] { return entry_with("mkv", height(360)); },
       entry_list(
           {"-S", "res,ext:mp4:m4a", "-f", "bv*[height<=?360]+ba[ext=m4a]/bv*[height<=?360]+ba/b[height<=?360]"}),
       2},
      {"batch, mp3 at 192 kbit/s", [] { return entry_with("mp3", bitrate(192)); },
       entry_list({"--extract-audio", "--audio-format", "mp3", "--audio-quality", "192K", "--postprocessor-args",
                   "ExtractAudio:-c:a libmp3lame -b:a 192k"}),
       2},
      {"batch, mp4 of format 18", [] { return entry_with("mp4", format_id("18")); },
       entry_list({"-f", "18", "--recode-video", "mp4"}), 2},
      {"batch, editor", [] { return entry_with("mp4", kEditor); },
       entry_list({"-S", "vcodec:h264,res,acodec:m4a", "-f", kEditorSelector, "--merge-output-format", "mkv"}), 2},
      {"range mode stream addresses, video, height 720",
       [] { return range_streams_command("/t/yt-dlp", "mp4", height(720), kLink); },
       {"--js-runtimes", "node", "-g", "-f", "bv*[height<=?720]+ba[ext=m4a]/bv*[height<=?720]+ba/b[height<=?720]",
        "--format-sort", "res,vcodec:h264,acodec:m4a", kLink},
       5},
      {"range mode stream addresses, format 137+140",
       [] { return range_streams_command("/t/yt-dlp", "mp4", format_id("137+140"), kLink); },
       {"--js-runtimes", "node", "-g", "-f", "137+140", kLink},
       5},
      // A bitrate is range mode's encoding; the editor's conversion follows the fetch: the selectors stay.
      {"range mode stream addresses, mp3 at 128 kbit/s",
       [] { return range_streams_command("/t/yt-dlp", "mp3", bitrate(128), kLink); },
       {"--js-runtimes", "node", "-g", "-f", "ba[ext=m4a]/ba/b", kLink},
       5},
      {"range mode stream addresses, editor",
       [] { return range_streams_command("/t/yt-dlp", "mp4", kEditor, kLink); },
       {"--js-runtimes", "node", "-g", "-f",
        "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bestvideo+bestaudio / best", kLink},
       5},
  };
}

std::vector<Case> all_cases() {
  auto all = cases();
  // The temporary vector lives until the loop ends, so its rows can be moved out instead of
  // copied. Each call makes both tables anew, and no test sees rows that another has changed.
  for (auto& c : quality_cases()) all.push_back(std::move(c));
  return all;
}

TEST(YtdlpCommand, EachUsesListWithoutAndWithCookies) {
  TestHome home;
  // This pass has to come before the cookies choice is stored: from then on every list is expected
  // to carry it.
  for (const auto& c : all_cases()) {
    EXPECT_EQ(c.build().arguments(), c.expected) << c.use;
  }
  // The profile name has a space in it, and the whole value must still arrive as a single
  // argument.
  ASSERT_TRUE(write_cookies_browser("firefox:work profile").ok());
  for (const auto& c : all_cases()) {
    // The row is const and holds the plain list, so the two new arguments go into a copy. For the
    // range mode title this gives "--print", "title", "--cookies-from-browser", "firefox:work
    // profile" and then the link.
    Strings expected = c.expected;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.cookies_at),
                    {"--cookies-from-browser", "firefox:work profile"});
    EXPECT_EQ(c.build().arguments(), expected) << c.use;
  }
}

// The stored speed limit goes where the cookies go, after them when both are set; cleared, the lists are the
// plain ones again.
TEST(YtdlpCommand, EachUsesListWithTheSpeedLimit) {
  TestHome home;
  // Only the limit is stored at this point, which shows that its place does not depend on a
  // cookies choice being there.
  ASSERT_TRUE(write_speed_limit("2M").ok());
  for (const auto& c : all_cases()) {
    Strings expected = c.expected;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.cookies_at), {"--limit-rate", "2M"});
    EXPECT_EQ(c.build().arguments(), expected) << c.use;
  }
  ASSERT_TRUE(write_cookies_browser("brave").ok());
  // Replaces the "2M" stored above; the lists must show the new value alone.
  ASSERT_TRUE(write_speed_limit("4.2M").ok());
  for (const auto& c : all_cases()) {
    Strings expected = c.expected;
    // Both pairs go in with one insertion, so their order is checked as well: the cookies first,
    // then the limit, with nothing between them.
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.cookies_at),
                    {"--cookies-from-browser", "brave", "--limit-rate", "4.2M"});
    EXPECT_EQ(c.build().arguments(), expected) << c.use;
  }
  // An empty optional clears a stored setting. Both must be cleared before the last comparison,
  // since either one left behind would still add its pair to every list.
  ASSERT_TRUE(write_cookies_browser(std::nullopt).ok());
  ASSERT_TRUE(write_speed_limit(std::nullopt).ok());
  for (const auto& c : all_cases()) EXPECT_EQ(c.build().arguments(), c.expected) << c.use;
}

// Without a choice, every use's additions are the format's own, for every format the table offers and one it
// does not.
TEST(YtdlpCommand, WithoutAQualityTheAdditionsAreTheFormatsOwn) {
  for (const std::string format : {"mp3", "m4a", "wav", "webm_audio", "mp4", "webm", "mkv", "ogg"}) {
    // Both sides are optionals here, so for a format that download mode does not offer the
    // comparison holds when both are empty.
    for (bool is_temp : {false, true})
      EXPECT_EQ(download_format_additions(DownloadUse::Single, format, is_temp, std::nullopt),
                single_download_format_args(format, is_temp))
          << format;
    // The right side is a plain list, and an empty optional never equals one. The check therefore
    // also shows that an entry gets additions for each of the eight formats, "ogg" included, which
    // download mode turns down.
    EXPECT_EQ(download_format_additions(DownloadUse::Entry, format, false, std::nullopt), batch_format_args(format))
        << format;
    // Compares whole argument lists: without a choice the range command must use the format's own
    // selector and add no sort option.
    EXPECT_EQ(range_streams_command("/t/yt-dlp", format, std::nullopt, kLink).arguments(),
              stream_addresses_command("/t/yt-dlp", range_stream_selector(format), kLink).arguments())
        << format;
  }
  // Download mode offers no other format, with a choice or without.
  EXPECT_EQ(download_format_additions(DownloadUse::Single, "ogg", false, format_id("251")), std::nullopt);
}

// A link that looks like an option stays the link: where the list has "--", nothing comes between it and the link.
TEST(YtdlpCommand, LaterOptionsGoAfterTheCookiesAndBeforeTheSeparator) {
  TestHome home;
  ASSERT_TRUE(write_cookies_browser("chrome").ok());
  // The link is "-x", which yt-dlp would read as its option for extracting audio if it stood
  // before the separator.
  auto command = web_stream_command("/t/yt-dlp", "/t/s.mp4", "/t", false, "-x");
  // These fields are set on the finished command, and the list is only put together by
  // arguments(). The limit comes from the field here, as none was stored, while the cookies come
  // from the stored choice.
  command.rate_limit = "500K";
  command.subtitle_languages = "en.*,de";
  command.quality_sort = "res:720";
  Strings args = command.arguments();
  const Strings tail{
      "--cookies-from-browser", "chrome",  "--limit-rate", "500K", "--write-subs", "--sub-langs", "en.*,de",
      "--format-sort",          "res:720", "--",           "-x"};
  // Must stop the test when the list is too short: the next check steps back eleven places from
  // the end, which would be undefined on a shorter list.
  ASSERT_GE(args.size(), tail.size());
  EXPECT_EQ(Strings(args.end() - static_cast<std::ptrdiff_t>(tail.size()), args.end()), tail);

  // Options after the link stay after it; the later options still go just before the link.
  auto batch = batch_download_command("/t/yt-dlp", kLink, "/t", "/b", {});
  // No additions were given, so "--no-mtime" is the last fixed option. Finding it still at the end
  // shows that the limit went in before the link and was not appended.
  batch.rate_limit = "1M";
  args = batch.arguments();
  EXPECT_EQ(Strings(args.begin(), args.begin() + 7),
            (Strings{"--js-runtimes", "node", "--cookies-from-browser", "chrome", "--limit-rate", "1M", kLink}));
  EXPECT_EQ(args.back(), "--no-mtime");
}

TEST(YtdlpCommand, RequestCarriesTheEnvironmentScopeAndLineFollower) {
  TestHome home;
  auto command = track_title_command("/t/yt-dlp", kLink);
  auto scope = std::make_shared<CancelScope>();
  std::vector<std::string> lines;
  command.scope = scope;
  // The follower holds a reference to the vector, which has to outlive both the command and the
  // request. Each line is copied into a string, because a view is only good for as long as the
  // text behind it.
  command.on_line = [&](std::string_view line) { lines.emplace_back(line); };
  ToolRequest request = command.request();
  EXPECT_EQ(request.program, "/t/yt-dlp");
  EXPECT_EQ(request.args, command.arguments());
  EXPECT_EQ(request.env, ytdlp_env());
  // at() throws on an empty environment, where an index would be undefined. The variable makes
  // Python write its output as UTF-8 whatever the locale.
  EXPECT_EQ(request.env.at(0), (std::pair<std::string, std::string>{"PYTHONIOENCODING", "utf-8"}));
  // Compares the pointers: the request must carry the very scope that was set, since cancelling
  // works by marking that object and an equal copy would not notice.
  EXPECT_EQ(request.scope.get(), scope.get());
  // Calling an empty std::function throws, so the test stops here if the follower was not handed
  // over. No tool is started; the line is fed in directly.
  ASSERT_TRUE(request.on_line);
  request.on_line("[download]  50.0%");
  EXPECT_EQ(lines, Strings{"[download]  50.0%"});

  // A run without a job has no scope and no follower.
  ToolRequest plain = direct_url_command("yt-dlp", kLink).request();
  EXPECT_EQ(plain.scope, nullptr);
  EXPECT_FALSE(plain.on_line);
}

}  // namespace
}  // namespace plenatrix

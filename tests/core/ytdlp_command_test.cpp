// The yt-dlp builder: every use's argument list byte for byte, without and with the stored cookies choice and
// speed limit, the later options' place in the list, and the request it makes (environment, scope, line follower).
#include <gtest/gtest.h>

#include <functional>

#include "core/engine.h"
#include "core/media_formats.h"
#include "core/tool_runner.h"
#include "core/ytdlp_command.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

using testing::TestHome;
using Strings = std::vector<std::string>;

const std::string kLink = "https://media.example.com/watch?v=1&list=2";
const std::string kMp4Selector =
    "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
    "bestvideo+bestaudio / best";

struct Case {
  std::string use;
  std::function<YtdlpCommand()> build;
  Strings expected;        // without cookies
  std::size_t cookies_at;  // where "--cookies-from-browser" and the choice go
};

std::vector<Case> cases() {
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

TEST(YtdlpCommand, EachUsesListWithoutAndWithCookies) {
  TestHome home;
  for (const auto& c : cases()) {
    EXPECT_EQ(c.build().arguments(), c.expected) << c.use;
  }
  ASSERT_TRUE(write_cookies_browser("firefox:work profile").ok());
  for (const auto& c : cases()) {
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
  ASSERT_TRUE(write_speed_limit("2M").ok());
  for (const auto& c : cases()) {
    Strings expected = c.expected;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.cookies_at), {"--limit-rate", "2M"});
    EXPECT_EQ(c.build().arguments(), expected) << c.use;
  }
  ASSERT_TRUE(write_cookies_browser("brave").ok());
  ASSERT_TRUE(write_speed_limit("4.2M").ok());
  for (const auto& c : cases()) {
    Strings expected = c.expected;
    expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(c.cookies_at),
                    {"--cookies-from-browser", "brave", "--limit-rate", "4.2M"});
    EXPECT_EQ(c.build().arguments(), expected) << c.use;
  }
  ASSERT_TRUE(write_cookies_browser(std::nullopt).ok());
  ASSERT_TRUE(write_speed_limit(std::nullopt).ok());
  for (const auto& c : cases()) EXPECT_EQ(c.build().arguments(), c.expected) << c.use;
}

// A link that looks like an option stays the link: where the list has "--", nothing comes between it and the link.
TEST(YtdlpCommand, LaterOptionsGoAfterTheCookiesAndBeforeTheSeparator) {
  TestHome home;
  ASSERT_TRUE(write_cookies_browser("chrome").ok());
  auto command = web_stream_command("/t/yt-dlp", "/t/s.mp4", "/t", false, "-x");
  command.rate_limit = "500K";
  command.subtitle_languages = "en.*,de";
  command.quality_sort = "res:720";
  Strings args = command.arguments();
  const Strings tail{
      "--cookies-from-browser", "chrome",  "--limit-rate", "500K", "--write-subs", "--sub-langs", "en.*,de",
      "--format-sort",          "res:720", "--",           "-x"};
  ASSERT_GE(args.size(), tail.size());
  EXPECT_EQ(Strings(args.end() - static_cast<std::ptrdiff_t>(tail.size()), args.end()), tail);

  // Options after the link stay after it; the later options still go just before the link.
  auto batch = batch_download_command("/t/yt-dlp", kLink, "/t", "/b", {});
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
  command.on_line = [&](std::string_view line) { lines.emplace_back(line); };
  ToolRequest request = command.request();
  EXPECT_EQ(request.program, "/t/yt-dlp");
  EXPECT_EQ(request.args, command.arguments());
  EXPECT_EQ(request.env, ytdlp_env());
  EXPECT_EQ(request.env.at(0), (std::pair<std::string, std::string>{"PYTHONIOENCODING", "utf-8"}));
  EXPECT_EQ(request.scope.get(), scope.get());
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

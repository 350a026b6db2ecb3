// A batch's quality: every link entry's yt-dlp run gets the choice's arguments, a local entry is converted as
// without one, and a batch without a choice runs exactly the lists it always ran.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/batch_convert/batch_fixture.h"
#include "tests/support/test_home.h"

namespace plenatrix {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::batch_args;
using testing::install_batch_stand_in;
using testing::TestHome;
using Strings = std::vector<std::string>;

// An entry's list up to its format additions, the job folder as the run was given it.
Strings entry_base(const std::string& link, const fs::path& tools, const std::string& job_folder) {
  return {"--js-runtimes",
          "node",
          link,
          "--ffmpeg-location",
          tools.string(),
          "--paths",
          job_folder,
          "--output",
          "%(title)s.%(ext)s",
          "--no-playlist",
          "--concurrent-fragments",
          "8",
          "--postprocessor-args",
          "ffmpeg:-threads 0",
          "--no-check-certificate",
          "--no-mtime"};
}

TEST(BatchQuality, EachLinkEntryGetsTheChoice) {
  TestHome home;
  fs::path tools = install_batch_stand_in(home);
  fs::path tone = testing::make_tone(home.root() / "tone.wav", 1);
  const Strings links{"https://media.example.com/a/first.mp4", "https://media.example.com/b/second.mp4"};
  struct Case {
    json quality;
    std::string format;
    Strings additions;
  };
  const Case cases[] = {
      {nullptr,
       "mp4",
       {"-S", "vcodec:h264,res,acodec:m4a", "-f",
        "bv*[ext=mp4][vcodec^=avc]+ba[ext=m4a]/b[ext=mp4][vcodec^=avc] / bv*[ext=mp4]+ba[ext=m4a]/b[ext=mp4] / "
        "bestvideo+bestaudio / best",
        "--recode-video", "mp4"}},
      {{{"height", 360}},
       "mp4",
       {"-S", "res,vcodec:h264,acodec:m4a", "-f", "bv*[height<=?360]+ba[ext=m4a]/bv*[height<=?360]+ba/b[height<=?360]",
        "--recode-video", "mp4"}},
      {{{"audioBitrate", 256}},
       "m4a",
       {"--extract-audio", "--audio-format", "m4a", "--audio-quality", "256K", "--postprocessor-args",
        "ExtractAudio:-c:a aac -b:a 256k"}},
      {{{"formatId", "hls-720"}}, "mp4", {"-f", "hls-720", "--recode-video", "mp4"}},
  };
  std::size_t runs = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quality.dump());
    json args = batch_args({links[0], tone.string(), links[1]}, c.format, "q");
    // Without a choice the argument is left out, as every caller before it did.
    if (!c.quality.is_null()) args["quality"] = c.quality;
    auto result = testing::run_plenatrix({"call", "download_multiple_media_async", args.dump()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    auto log = home.recorded("yt-dlp");
    ASSERT_EQ(log.size(), runs += 2);  // the local file is ffmpeg's, not yt-dlp's
    Strings seen;
    for (std::size_t i = log.size() - 2; i < log.size(); ++i) {
      Strings argv = log[i].at("argv").get<Strings>();
      ASSERT_GT(argv.size(), 6u);
      Strings expected = entry_base(argv[2], tools, argv[6]);
      expected.insert(expected.end(), c.additions.begin(), c.additions.end());
      EXPECT_EQ(argv, expected);
      seen.push_back(argv[2]);
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, links);
    // The local file was converted as without a choice: its entry is in the archive beside the two links'.
    auto names = testing::zip_entry_names(home.downloads() / "q.zip");
    EXPECT_EQ(names.size(), 3u);
    EXPECT_NE(std::find(names.begin(), names.end(), "tone." + c.format), names.end()) << json(names).dump();
    fs::remove(home.downloads() / "q.zip");
  }
}

}  // namespace
}  // namespace plenatrix

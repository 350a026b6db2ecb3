// What a link is, read from yt-dlp's "-J" documents: a medium with formats, subtitles and chapters, a flat
// playlist, missing and odd values; the reply's shape; the ten-minute cache; titles made file names.
#include <gtest/gtest.h>

#include "core/file_names.h"
#include "core/media_info.h"

namespace plenatrix {
namespace {

using nlohmann::json;

TEST(MediaInfo, AMediumWithFormatsSubtitlesAndChapters) {
  const json document = {
      {"_type", "video"},
      {"title", "Clip"},
      {"channel", "The Channel"},
      {"duration", 61.5},
      {"thumbnail", "https://media.example.com/t.jpg"},
      {"webpage_url", "https://media.example.com/v/1"},
      {"formats",
       {{{"format_id", "140"},
         {"ext", "m4a"},
         {"vcodec", "none"},
         {"acodec", "mp4a.40.2"},
         {"abr", 129.5},
         {"tbr", 129.5},
         {"filesize_approx", 990000},
         {"format_note", "medium"}},
        {{"format_id", "137"},
         {"ext", "mp4"},
         {"width", 1920},
         {"height", 1080},
         {"fps", 25},
         {"vcodec", "avc1.640028"},
         {"acodec", "none"},
         {"tbr", 4400.1},
         {"filesize", 33000000}},
        {{"format_id", "hls-1"}, {"height", nullptr}, {"vcodec", 7}},
        "not a format"}},
      {"subtitles", {{"en", {{{"ext", "vtt"}, {"name", "English"}}}}, {"live_chat", {{{"ext", "json"}}}}}},
      {"automatic_captions", {{"de", {{{"ext", "vtt"}}}}}},
      {"chapters",
       {{{"title", "Intro"}, {"start_time", 0}, {"end_time", 10.5}},
        {{"start_time", 10.5}, {"end_time", 61.5}},
        {{"title", "no end"}, {"start_time", 3}}}},
  };
  auto info = parse_media_info(document.dump());
  ASSERT_TRUE(info.ok()) << info.error();
  const json expected = {
      {"title", "Clip"},
      {"uploader", "The Channel"},
      {"duration", 61.5},
      {"thumbnail", "https://media.example.com/t.jpg"},
      {"webpageUrl", "https://media.example.com/v/1"},
      {"isPlaylist", false},
      {"entries", json::array()},
      {"formats",
       {{{"id", "140"},
         {"ext", "m4a"},
         {"width", nullptr},
         {"height", nullptr},
         {"fps", nullptr},
         {"vcodec", "none"},
         {"acodec", "mp4a.40.2"},
         {"abr", 129.5},
         {"tbr", 129.5},
         {"filesize", 990000},
         {"note", "medium"}},
        {{"id", "137"},
         {"ext", "mp4"},
         {"width", 1920},
         {"height", 1080},
         {"fps", 25.0},
         {"vcodec", "avc1.640028"},
         {"acodec", "none"},
         {"abr", nullptr},
         {"tbr", 4400.1},
         {"filesize", 33000000},
         {"note", nullptr}},
        {{"id", "hls-1"},
         {"ext", nullptr},
         {"width", nullptr},
         {"height", nullptr},
         {"fps", nullptr},
         {"vcodec", nullptr},
         {"acodec", nullptr},
         {"abr", nullptr},
         {"tbr", nullptr},
         {"filesize", nullptr},
         {"note", nullptr}}}},
      {"subtitles",
       {{{"lang", "en"}, {"name", "English"}, {"auto", false}}, {{"lang", "de"}, {"name", nullptr}, {"auto", true}}}},
      {"chapters",
       {{{"title", "Intro"}, {"start", 0.0}, {"end", 10.5}}, {{"title", nullptr}, {"start", 10.5}, {"end", 61.5}}}},
  };
  EXPECT_EQ(media_info_json(*info), expected);
}

TEST(MediaInfo, AFlatPlaylistListsItsEntriesByPlaylistIndex) {
  const json document = {
      {"_type", "playlist"},
      {"title", "List"},
      {"uploader", "Someone"},
      {"entries",
       {{{"_type", "url"}, {"url", "https://media.example.com/v/a"}, {"title", "A"}, {"duration", 12}},
        {{"_type", "url"}, {"title", "no link"}},
        {{"_type", "url"}, {"url", "c"}, {"ie_key", "Example"}, {"webpage_url", "https://media.example.com/v/c"}},
        {{"_type", "url"}, {"webpage_url", "https://media.example.com/v/d"}, {"playlist_index", 9}, {"title", "D"}}}},
  };
  auto info = parse_media_info(document.dump());
  ASSERT_TRUE(info.ok()) << info.error();
  auto reply = media_info_json(*info);
  EXPECT_EQ(reply.at("isPlaylist"), true);
  EXPECT_EQ(reply.at("uploader"), "Someone");
  EXPECT_EQ(reply.at("duration"), nullptr);
  EXPECT_EQ(reply.at("entries"),
            json({{{"index", 1}, {"url", "https://media.example.com/v/a"}, {"title", "A"}, {"duration", 12.0}},
                  {{"index", 3}, {"url", "https://media.example.com/v/c"}, {"title", nullptr}, {"duration", nullptr}},
                  {{"index", 9}, {"url", "https://media.example.com/v/d"}, {"title", "D"}, {"duration", nullptr}}}));
  EXPECT_EQ(info->entry(3)->url, "https://media.example.com/v/c");
  EXPECT_EQ(info->entry(2), nullptr);
  EXPECT_EQ(reply.at("formats"), json::array());

  // A multi-part medium is a list of entries too.
  auto parts = parse_media_info(json{{"_type", "multi_video"}, {"entries", json::array()}}.dump());
  ASSERT_TRUE(parts.ok());
  EXPECT_TRUE(parts->is_playlist);
}

TEST(MediaInfo, OutputThatIsNoDocumentIsAToolFailure) {
  for (const std::string output : {"", "null", "[1, 2]", "{\"title\": ", "WARNING: something\n"}) {
    SCOPED_TRACE(output);
    auto info = parse_media_info(output);
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), "yt-dlp gave no media info");
    EXPECT_EQ(info.code(), ErrorCode::ToolFailed);
  }
}

TEST(MediaInfoCache, KeepsEachRunForTenMinutes) {
  MediaInfoCache cache;
  const auto start = MediaInfoCache::Clock::now();
  MediaInfo info;
  info.title = "kept";
  cache.keep("a", info, start);
  EXPECT_EQ(cache.find("a", start + std::chrono::minutes(9))->title, "kept");
  EXPECT_FALSE(cache.find("b", start));
  EXPECT_FALSE(cache.find("a", start + std::chrono::minutes(10)));
  // Keeping again starts the ten minutes over; older entries go when something new is kept.
  cache.keep("a", info, start + std::chrono::minutes(5));
  EXPECT_TRUE(cache.find("a", start + std::chrono::minutes(14)));
  for (std::size_t i = 0; i < MediaInfoCache::kMostEntries + 10; ++i)
    cache.keep("many-" + std::to_string(i), info, start + std::chrono::minutes(6) + std::chrono::seconds(i));
  // At most kMostEntries are kept: the oldest go first.
  const auto later = start + std::chrono::minutes(11);
  EXPECT_FALSE(cache.find("a", later));
  EXPECT_FALSE(cache.find("many-0", later));
  EXPECT_FALSE(cache.find("many-9", later));
  EXPECT_TRUE(cache.find("many-10", later));
  EXPECT_TRUE(cache.find("many-" + std::to_string(MediaInfoCache::kMostEntries + 9), later));
}

TEST(FileNameFromTitle, ANameTheFileSystemAndTheChecksTake) {
  struct Case {
    std::string title;
    std::string name;
  };
  const Case cases[] = {
      {"Plain Title", "Plain Title"},
      {"AC/DC: Live? <1979> \"best\" *|\\", "AC_DC_ Live_ _1979_ _best_ ___"},
      {"  spaced \t", "spaced"},
      {"..", ""},
      {"../../etc/passwd", "_.._etc_passwd"},
      {".hidden", "hidden"},
      {"tab\there\nline\x7f", "tab_here_line_"},
      {"c1 \xc2\x85 control", "c1 _ control"},
      {"bad \xff byte", "bad \xef\xbf\xbd byte"},
      {"Ünïcödé 名前", "Ünïcödé 名前"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(file_name_from_title(c.title), c.name);
    EXPECT_TRUE(check_file_name(file_name_from_title(c.title)).ok());
  }
  // Long titles are cut between UTF-8 sequences.
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += "名";
  std::string cut = file_name_from_title(long_title, 10);
  EXPECT_EQ(cut, "名名名");
}

}  // namespace
}  // namespace plenatrix

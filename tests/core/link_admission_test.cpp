// Link admission: the rules in their order on real parsed links, the keyword list and its setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/link_admission.h"
#include "core/url/url.h"

namespace {

bool admitted(const std::string& text) {
  const auto link = plenatrix::url::parse(text);
  EXPECT_TRUE(link) << "does not parse: " << text;
  return link && plenatrix::is_supported_media_url(*link);
}

// Sets PLENATRIX_NON_MEDIA_KEYWORDS for one test and removes it afterwards.
class KeywordSetting {
 public:
  explicit KeywordSetting(const char* value) { setenv("PLENATRIX_NON_MEDIA_KEYWORDS", value, 1); }
  ~KeywordSetting() { unsetenv("PLENATRIX_NON_MEDIA_KEYWORDS"); }
};

TEST(LinkAdmission, FollowsTheRulesOnEdgeCases) {
  const std::pair<const char*, bool> cases[] = {
      // Plain media links, also with scheme and host in capitals.
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ", true},
      {"HTTPS://WWW.YOUTUBE.COM/watch?v=dQw4w9WgXcQ", true},
      {"HTTP://Vimeo.COM/76979871", true},
      {"https://soundcloud.com/artist/track", true},
      // Only http and https.
      {"ftp://example.com/song.mp3", false},
      {"file:///home/user/video.mp4", false},
      {"ws://example.com/stream", false},
      {"wss://example.com/stream", false},
      {"data:text/plain,hello", false},
      // The local machine, in every notation the parser accepts.
      {"http://localhost/video.mp4", false},
      {"http://LOCALHOST:8080/video.mp4", false},
      {"http://127.0.0.1/video.mp4", false},
      {"http://127.0.0.1:8080/video.mp4", false},
      {"https://127.0.0.1:443/", false},
      {"http://2130706433/video.mp4", false},
      {"http://0x7f000001/", false},
      {"http://0177.0.0.1/", false},
      {"http://127.1/", false},
      {"http://0.0.0.0:8000/", false},
      {"http://[::1]/video.mp4", false},
      {"http://[0:0:0:0:0:0:0:1]:9001/", false},
      {"http://127.0.0.2/video.mp4", true},
      // Local names and private networks, tested on the text of the host.
      {"http://printer.local/", false},
      {"http://Media.LOCAL:8096/video", false},
      {"http://local.example.com/video", true},
      {"http://localvideos.example/", true},
      {"http://192.168.1.20/video.mp4", false},
      {"http://10.0.0.5/video.mp4", false},
      {"http://10.example.com/video", false},
      {"http://110.example.com/video", true},
      {"http://172.15.0.1/video", true},
      {"http://172.16.0.1/video", false},
      {"http://172.20.10.1/video", false},
      {"http://172.31.255.255/video", false},
      {"http://172.32.0.1/video", true},
      {"http://2886729729/", false},  // 172.16.0.1 as one number
      // Keywords inside longer hosts, also across labels.
      {"https://www.google.com/search?q=cats", false},
      {"https://mail.google.com/mail/u/0/", false},
      {"https://en.wikipedia.org/wiki/Cat", false},
      {"https://notgithub.com/user/repo", false},
      {"https://t.co/abc123", false},
      {"https://www.reddit.com/r/videos/", false},
      {"https://bit.company.example/video", false},  // "t.co" across two labels
      {"https://bitly.example/video", true},
      {"https://example.com/watch/google.com", true},
      // Brand-dot keywords in every country domain, and the ".co" cut in every country domain.
      {"https://www.amazon.de/dp/B000", false},
      {"https://www.amazon.co.jp/dp/B000", false},
      {"https://www.ebay.co.uk/itm/1", false},
      {"https://de.aliexpress.com/item/1.html", false},
      {"https://amazonaws.example/video.mp4", true},
      {"https://www.google.co.uk/", false},
      {"https://www.google.com.br/", false},
      {"https://googlevideo.com/videoplayback", true},
      // International and full-width forms reach the test in their ASCII form.
      {"https://\xEF\xBD\x87\xEF\xBD\x8F\xEF\xBD\x8F\xEF\xBD\x87\xEF\xBD\x8C\xEF\xBD\x85.com/", false},
      {"https://b\xC3\xBC"
       "cher.example/video",
       true},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(admitted(text), expected) << text;
}

TEST(LinkAdmission, KeywordListHasTheFixedShape) {
  const auto& keywords = plenatrix::built_in_non_media_keywords();
  ASSERT_EQ(keywords.size(), 40u);
  std::set<std::string> distinct;
  int brand_dot = 0;
  int cut_after_co = 0;
  int four_characters = 0;
  for (const auto& keyword : keywords) {
    EXPECT_FALSE(keyword.empty());
    EXPECT_EQ(keyword.find('/'), std::string::npos) << keyword;
    for (char c : keyword) EXPECT_FALSE(c >= 'A' && c <= 'Z') << keyword;
    distinct.insert(keyword);
    if (keyword.back() == '.') ++brand_dot;
    if (keyword.ends_with(".co") && keyword.size() > 4) ++cut_after_co;  // "t.co" is a whole domain
    if (keyword.size() == 4) ++four_characters;
  }
  EXPECT_EQ(distinct.size(), 40u);
  EXPECT_EQ(brand_dot, 3);
  EXPECT_EQ(cut_after_co, 1);
  EXPECT_EQ(four_characters, 1);
}

TEST(LinkAdmission, BuiltInListIsTheSharedDataFile) {
  std::ifstream file(std::string(PLENATRIX_SOURCE_DIR) + "/core/non_media_keywords.json");
  ASSERT_TRUE(file);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(plenatrix::built_in_non_media_keywords(),
            nlohmann::json::parse(text.str()).get<std::vector<std::string>>());
}

TEST(LinkAdmission, SettingReplacesTheListAndSlashKeywordsMatchTheWholeLink) {
  {
    KeywordSetting setting(" Example.ORG/private , streams.example ,, ");
    const auto keywords = plenatrix::non_media_keywords();
    EXPECT_EQ(*keywords, (plenatrix::KeywordList{"example.org/private", "streams.example"}));
    EXPECT_FALSE(admitted("https://example.org/private/video.mp4"));
    EXPECT_FALSE(admitted("https://EXAMPLE.org/private"));
    EXPECT_TRUE(admitted("https://example.org/public/video.mp4"));
    EXPECT_FALSE(admitted("https://cdn.streams.example/v.mp4"));
    EXPECT_TRUE(admitted("https://www.google.com/"));  // the built-in list is replaced
    EXPECT_FALSE(admitted("http://127.0.0.1/"));       // the address rules stay
  }
  {
    KeywordSetting setting("");
    EXPECT_EQ(plenatrix::non_media_keywords()->size(), 40u);
    EXPECT_FALSE(admitted("https://www.google.com/"));
  }
}

}  // namespace

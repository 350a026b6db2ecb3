// The quality choice: every accepted object read into its typed choice, every other one refused with its
// catalogue text and code, and a choice that does not fit the format refused as such.
#include <gtest/gtest.h>

#include "core/quality_choice.h"

namespace plenatrix {
namespace {

using nlohmann::json;
using Kind = QualityChoice::Kind;

TEST(QualityChoice, ReadsEachKindForTheFormatsItFits) {
  struct Case {
    json quality;
    std::string format;
    QualityChoice expected;
  };
  const Case cases[] = {
      {{{"height", 480}}, "mp4", {Kind::Height, 480, ""}},
      {{{"height", 720.0}}, "webm", {Kind::Height, 720, ""}},
      {{{"height", 1}}, "mkv", {Kind::Height, 1, ""}},
      {{{"height", 8640}}, "mp4", {Kind::Height, 8640, ""}},
      {{{"audioBitrate", 128}}, "mp3", {Kind::AudioBitrate, 128, ""}},
      {{{"audioBitrate", 320}}, "m4a", {Kind::AudioBitrate, 320, ""}},
      {{{"audioBitrate", 32}}, "mp3", {Kind::AudioBitrate, 32, ""}},
      {{{"formatId", "hls-480p"}}, "mp4", {Kind::FormatId, 0, "hls-480p"}},
      {{{"formatId", "137+140"}}, "mp4", {Kind::FormatId, 0, "137+140"}},
      {{{"formatId", "251"}}, "mp3", {Kind::FormatId, 0, "251"}},
      {{{"formatId", "dash_A.b-1_2"}}, "webm_audio", {Kind::FormatId, 0, "dash_A.b-1_2"}},
      {{{"editor", true}}, "mp4", {Kind::Editor, 0, ""}},
  };
  for (const auto& c : cases) {
    auto read = parse_quality(c.quality, c.format);
    ASSERT_TRUE(read.ok()) << c.quality.dump() << ": " << read.error();
    ASSERT_TRUE(read->has_value()) << c.quality.dump();
    EXPECT_EQ(**read, c.expected) << c.quality.dump();
  }
  auto none = parse_quality(std::nullopt, "mp3");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST(QualityChoice, RefusesAnythingElseWithItsText) {
  struct Case {
    json quality;
    std::string format;
    std::string text;
  };
  const Case cases[] = {
      {json::object(), "mp4", "Invalid quality: {}"},
      {{{"resolution", 480}}, "mp4", R"j(Invalid quality: {"resolution":480})j"},
      {{{"height", 480}, {"editor", true}}, "mp4", R"j(Invalid quality: {"editor":true,"height":480})j"},
      {{{"height", "480"}}, "mp4", R"j(Invalid quality: {"height":"480"})j"},
      {{{"height", 0}}, "mp4", R"j(Invalid quality: {"height":0})j"},
      {{{"height", -360}}, "mp4", R"j(Invalid quality: {"height":-360})j"},
      {{{"height", 480.5}}, "mp4", R"j(Invalid quality: {"height":480.5})j"},
      {{{"height", 8641}}, "mp4", R"j(Invalid quality: {"height":8641})j"},
      {{{"height", true}}, "mp4", R"j(Invalid quality: {"height":true})j"},
      {{{"height", nullptr}}, "mp4", R"j(Invalid quality: {"height":null})j"},
      {{{"audioBitrate", 0}}, "mp3", R"j(Invalid quality: {"audioBitrate":0})j"},
      {{{"audioBitrate", 500}}, "mp3", R"j(Invalid quality: {"audioBitrate":500})j"},
      {{{"audioBitrate", "128k"}}, "mp3", R"j(Invalid quality: {"audioBitrate":"128k"})j"},
      {{{"editor", false}}, "mp4", R"j(Invalid quality: {"editor":false})j"},
      {{{"editor", 1}}, "mp4", R"j(Invalid quality: {"editor":1})j"},
      {{{"formatId", ""}}, "mp4", R"j(Invalid quality: {"formatId":""})j"},
      {{{"formatId", 22}}, "mp4", R"j(Invalid quality: {"formatId":22})j"},
      // Nothing of the selector language: alternatives, filters, sorting, lists, groups, spaces.
      {{{"formatId", "best/worst"}}, "mp4", R"j(Invalid quality: {"formatId":"best/worst"})j"},
      {{{"formatId", "b[height<999]"}}, "mp4", R"j(Invalid quality: {"formatId":"b[height<999]"})j"},
      {{{"formatId", "137,140"}}, "mp4", R"j(Invalid quality: {"formatId":"137,140"})j"},
      {{{"formatId", "bv*+ba"}}, "mp4", R"j(Invalid quality: {"formatId":"bv*+ba"})j"},
      {{{"formatId", "(137)"}}, "mp4", R"j(Invalid quality: {"formatId":"(137)"})j"},
      {{{"formatId", "137 140"}}, "mp4", R"j(Invalid quality: {"formatId":"137 140"})j"},
      {{{"formatId", "1+2+3"}}, "mp4", R"j(Invalid quality: {"formatId":"1+2+3"})j"},
      {{{"formatId", "+140"}}, "mp4", R"j(Invalid quality: {"formatId":"+140"})j"},
      {{{"formatId", "137+"}}, "mp4", R"j(Invalid quality: {"formatId":"137+"})j"},
      {{{"formatId", "all"}}, "mp4", R"j(Invalid quality: {"formatId":"all"})j"},
      {{{"formatId", "mergeall"}}, "mp4", R"j(Invalid quality: {"formatId":"mergeall"})j"},
      {{{"formatId", std::string(101, 'a')}},
       "mp4",
       "Invalid quality: {\"formatId\":\"" + std::string(101, 'a') + "\"}"},
      // A choice the format cannot take.
      {{{"height", 480}}, "mp3", R"j(Invalid quality for the format mp3: {"height":480})j"},
      {{{"height", 480}}, "webm_audio", R"j(Invalid quality for the format webm_audio: {"height":480})j"},
      {{{"audioBitrate", 128}}, "wav", R"j(Invalid quality for the format wav: {"audioBitrate":128})j"},
      {{{"audioBitrate", 128}}, "webm_audio", R"j(Invalid quality for the format webm_audio: {"audioBitrate":128})j"},
      {{{"audioBitrate", 128}}, "mp4", R"j(Invalid quality for the format mp4: {"audioBitrate":128})j"},
      {{{"editor", true}}, "webm", R"j(Invalid quality for the format webm: {"editor":true})j"},
      {{{"editor", true}}, "m4a", R"j(Invalid quality for the format m4a: {"editor":true})j"},
  };
  for (const auto& c : cases) {
    auto read = parse_quality(c.quality, c.format);
    ASSERT_FALSE(read.ok()) << c.quality.dump();
    EXPECT_EQ(read.error(), c.text);
    EXPECT_EQ(read.code(), ErrorCode::InvalidArgument) << c.text;
    EXPECT_EQ(read.failure().key,
              c.text.find("for the format") == std::string::npos ? "hostInvalidQuality" : "hostQualityNotForFormat")
        << c.text;
  }
  // A long value is quoted as every repeated input is: its first 200 characters.
  auto long_id = parse_quality(json{{"formatId", std::string(300, '/')}}, "mp4");
  ASSERT_FALSE(long_id.ok());
  EXPECT_TRUE(long_id.error().ends_with("\u2026")) << long_id.error();
}

}  // namespace
}  // namespace plenatrix

// The text catalogue: compiled in byte for byte, every key in the nine languages with the English slots, the
// notices' and failures' lookups, and failures told by catalogue key with their slots' values.
#include "core/texts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/failure_reasons.h"
#include "core/result.h"
#include "tests/support/source_files.h"

namespace plenatrix {
namespace {

using nlohmann::json;

using testing::source_file;

std::size_t slots(const std::string& text) {
  std::size_t count = 0;
  for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at + 2)) ++count;
  return count;
}

TEST(Texts, TheCatalogueIsCompiledInAndHoldsEveryKeyInTheNineLanguagesWithTheEnglishSlots) {
  const std::string source = source_file("core/texts.json");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(texts_json(), source);
  const std::vector<std::string> languages{"en", "ua", "zh", "es", "fr", "ru", "pl", "de", "pt"};
  EXPECT_EQ(catalogue_languages(), languages);
  auto root = json::parse(source);
  ASSERT_GT(root["texts"].size(), 200u);
  for (const auto& [key, texts] : root["texts"].items()) {
    std::vector<std::string> present;
    for (const auto& [language, text] : texts.items()) present.push_back(language);
    std::sort(present.begin(), present.end());
    auto sorted = languages;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(present, sorted) << key;
    const auto english = texts.value("en", std::string());
    for (const auto& language : languages) {
      const auto text = texts.value(language, std::string());
      EXPECT_FALSE(text.empty()) << language << "." << key;
      EXPECT_EQ(slots(text), slots(english)) << language << "." << key;
      EXPECT_EQ(catalogue_text(language, key), text) << language << "." << key;
    }
  }
}

TEST(Texts, LookupFallsBackToEnglishAndKnowsNoOtherKeys) {
  EXPECT_EQ(catalogue_text("de", "noticeFailed"), "Download fehlgeschlagen");
  EXPECT_EQ(catalogue_text("xx", "noticeFailed"), "Download failed");
  EXPECT_EQ(catalogue_text("de", "noSuchKey"), "");
}

// A text the host made at run time is told by the host entry whose English text, slots filled, gives it.
TEST(Texts, ARunTimeTextFindsItsHostEntryAndTheSlotsValues) {
  struct Case {
    std::string text;
    std::string key;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"File not found: /home/me/Music/a b.mp3", "hostFileNotFound", {"/home/me/Music/a b.mp3"}},
      {"File not found: /tmp/x/{}$&.mp3", "hostFileNotFound", {"/tmp/x/{}$&.mp3"}},
      {"File not found: ", "hostFileNotFound", {""}},
      {"Invalid URL provided", "hostInvalidUrl", {}},
      {"Failed to execute /opt/tools/yt-dlp. Error: No such file or directory",
       "hostExecuteFailed",
       {"/opt/tools/yt-dlp", "No such file or directory"}},
      {"FFmpeg failed for segment 2: [mp3] Invalid data found",
       "hostFfmpegSegmentFailed",
       {"2", "[mp3] Invalid data found"}},
      {"Could not locate downloaded file on disk. yt-dlp output:\n[download] nothing\n",
       "hostDownloadNotLocated",
       {"[download] nothing\n"}},
      {"ffmpeg was stopped (SIGKILL)", "hostToolStopped", {"ffmpeg", "SIGKILL"}},
      // The longer template wins over a shorter one that also matches.
      {"Host answered 502 without a result", "hostNoResult", {"502"}},
      {"Host answered 404 Not Found", "hostBadAnswer", {"404 Not Found"}},
      // No entry gives these.
      {"Invalid URL provided.", "", {}},
      {"prefix File not found: /a", "", {}},
      {"Something new went wrong: /a", "", {}},
      {"", "", {}},
  };
  for (const auto& c : cases) {
    auto keyed = host_text_key_of(c.text);
    EXPECT_EQ(keyed.key, c.key) << c.text;
    EXPECT_EQ(keyed.args, c.args) << c.text;
  }
}

// fail() with a catalogue text keeps its English text and adds the key and each argument as its field formats it.
TEST(Texts, FailuresCarryTheirKeyAndArguments) {
  auto range = fail(ErrorCode::InvalidArgument, "Invalid cut range: start {:.3f}, duration {:.3f}", 5.0, -1.0);
  EXPECT_EQ(range.text, "Invalid cut range: start 5.000, duration -1.000");
  EXPECT_EQ(range.code, ErrorCode::InvalidArgument);
  EXPECT_EQ(range.key, "hostInvalidCutRange");
  EXPECT_EQ(range.args, (std::vector<std::string>{"5.000", "-1.000"}));

  // An argument that holds what looks like another template stays one value.
  auto missing = fail(ErrorCode::NotFound, "File not found: {}", std::string("Not a folder: /x"));
  EXPECT_EQ(missing.key, "hostFileNotFound");
  EXPECT_EQ(missing.args, std::vector<std::string>{"Not a folder: /x"});

  auto plain = fail("Invalid URL provided");
  EXPECT_EQ(plain.key, "hostInvalidUrl");
  EXPECT_TRUE(plain.args.empty());

  // A text made at run time, and a format whose result an entry gives.
  auto stopped = fail(ErrorCode::ToolFailed, std::string("yt-dlp was stopped (SIGTERM)"));
  EXPECT_EQ(stopped.key, "hostToolStopped");
  EXPECT_EQ(stopped.args, (std::vector<std::string>{"yt-dlp", "SIGTERM"}));
  auto nested = fail("FFmpeg failed: {}: Permission denied", std::string("/a.mp3"));
  EXPECT_EQ(nested.key, "hostFfmpegFailed");
  EXPECT_EQ(nested.args, std::vector<std::string>{"/a.mp3: Permission denied"});
  // A format that is an entry of its own is told by that entry, not by a shorter one its text also fits.
  auto missing_input = fail("FFmpeg failed: {}: No such file or directory", std::string("/a.mp3"));
  EXPECT_EQ(missing_input.key, "hostFfmpegNoSuchFile");
  EXPECT_EQ(missing_input.args, std::vector<std::string>{"/a.mp3"});
  auto checksum = fail("Checksum mismatch for {}: expected SHA-256 {}, received {}", "a", "b", "c");
  EXPECT_EQ(checksum.text, "Checksum mismatch for a: expected SHA-256 b, received c");
  EXPECT_EQ(checksum.key, "hostChecksumMismatch");
  EXPECT_EQ(checksum.args, (std::vector<std::string>{"a", "b", "c"}));

  auto unknown = fail("Not a text of the host: {}, {} and {}", "a", "b", "c");
  EXPECT_EQ(unknown.text, "Not a text of the host: a, b and c");
  EXPECT_TRUE(unknown.key.empty());
  EXPECT_TRUE(unknown.args.empty());
}

// The failure object of job events: the old members unchanged, the last meaningful line, and the key when known.
TEST(Texts, TheFailureObjectCarriesTheKeyArgumentsAndLine) {
  auto told = failure_json(fail(ErrorCode::ToolFailed, "FFmpeg failed: {}", std::string("[mp3] Invalid data")));
  EXPECT_EQ(told, (json{{"code", "tool_failed"},
                        {"message", "FFmpeg failed: [mp3] Invalid data"},
                        {"line", "FFmpeg failed: [mp3] Invalid data"},
                        {"key", "hostFfmpegFailed"},
                        {"args", {"[mp3] Invalid data"}}}));
  auto raw = failure_json(fail(ErrorCode::ToolFailed, std::string("[download]  5.0% of 2MiB\rERROR: gone\n")));
  EXPECT_EQ(
      raw,
      (json{{"code", "tool_failed"}, {"message", "[download]  5.0% of 2MiB\rERROR: gone\n"}, {"line", "ERROR: gone"}}));
}

}  // namespace
}  // namespace plenatrix

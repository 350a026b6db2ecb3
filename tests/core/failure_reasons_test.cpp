// Failures explained: real yt-dlp, ffmpeg and host failure texts against the explanation table (the shared cases
// of tests/support/failure_messages.json), the table's own shape and its texts in the catalogue, and the last
// meaningful line of a failure.
#include "core/failure_reasons.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "core/failure_explanations.h"
#include "core/texts.h"
#include "tests/support/source_files.h"

namespace plenatrix {
namespace {

using nlohmann::json;

using testing::source_file;

json shared_cases() {
  auto cases = json::parse(source_file("tests/support/failure_messages.json"))["cases"];
  EXPECT_FALSE(cases.empty());
  return cases;
}

json table() { return json::parse(source_file("core/failure_explanations.json")); }

std::optional<std::string> expected_code(const json& entry) {
  if (entry["code"].is_null()) return std::nullopt;
  return entry["code"].get<std::string>();
}

TEST(FailureReasons, EachSharedMessageGivesItsRowAndItsLastMeaningfulLine) {
  for (const auto& entry : shared_cases()) {
    const std::string message = entry["message"];
    SCOPED_TRACE(entry["origin"].get<std::string>() + ": " + message);
    EXPECT_EQ(failure_reason(message), expected_code(entry));
    EXPECT_EQ(last_meaningful_line(message), entry["lastLine"].get<std::string>());
  }
}

// Every row is held to at least one real message, so a pattern that stops matching shows.
TEST(FailureReasons, EveryRowHasARealMessageAmongTheSharedCases) {
  std::set<std::string> covered;
  for (const auto& entry : shared_cases())
    if (!entry["code"].is_null()) covered.insert(entry["code"].get<std::string>());
  for (const auto& row : table()["rows"]) EXPECT_TRUE(covered.contains(row["code"].get<std::string>())) << row["code"];
}

// Threads matching at the same moment get the same answers (run alone, this is also the table's first use, which
// compiles it).
TEST(FailureReasons, ThreadsMatchingAtOnceAgree) {
  const json cases = shared_cases();
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t)
    threads.emplace_back([&, t] {
      for (const auto& entry : cases)
        if (failure_reason(entry["message"].get<std::string>()) != expected_code(entry)) ++mismatches[t];
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(FailureReasons, LastMeaningfulLineSplitsAtCarriageReturnsAndTrims) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"one\ntwo\n", "two"},
      {"  ERROR: spaced out  \r\n", "ERROR: spaced out"},
      {"ERROR: first\r[download]  50.0% of 1.00MiB\r", "ERROR: first"},
      {"[download] Destination: a.mp3\n[download]   1.0% of 2MiB\r[download] 100% of 2MiB in 00:00:01\n",
       "[download] Destination: a.mp3"},
      {"Stream mapping:\n  Stream #0:0 -> #0:0 (mp3 (mp3float) -> pcm_s16le (native))\nPress [q] to stop, [?] for "
       "help\n",
       "Press [q] to stop, [?] for help"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(last_meaningful_line(text), expected) << text;
}

// A yt-dlp ERROR line longer than ffmpeg_error_text's limit stays whole.
TEST(FailureReasons, ALongErrorLineStaysWhole) {
  const std::string line = "ERROR: [generic] None: Unable to extract title " + std::string(900, 'x');
  EXPECT_EQ(last_meaningful_line("[download]  10.0% of 3MiB\r" + line + "\n"), line);
  EXPECT_EQ(failure_reason(line), std::nullopt);
}

TEST(FailureExplanations, TheEmbeddedTableIsTheSourceFile) {
  const std::string source = source_file("core/failure_explanations.json");
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(failure_explanations_json(), source);
}

// The catalogue key of a row's texts: "private_video" -> "failurePrivateVideo".
std::string explanation_key(const std::string& code) {
  std::string key = "failure";
  bool upper = true;
  for (char c : code) {
    if (c == '_') {
      upper = true;
      continue;
    }
    key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return key;
}

// Each row: a unique snake_case code, patterns the host's regular expressions take, and a text and a hint in each
// of the page's nine languages in the catalogue (core/texts.json). A hint is left out only where there is no
// advice to give (a removed video), and then in every language.
TEST(FailureExplanations, EveryRowHasPatternsAndTextsInEveryLanguage) {
  const std::regex snake_case("[a-z][a-z0-9]*(_[a-z0-9]+)*");
  const json rows = table()["rows"];
  ASSERT_TRUE(rows.is_array());
  std::set<std::string> codes;
  std::set<std::string> without_hint;
  for (const auto& row : rows) {
    const std::string code = row.value("code", "");
    SCOPED_TRACE(code);
    EXPECT_TRUE(std::regex_match(code, snake_case));
    EXPECT_TRUE(codes.insert(code).second) << "code used twice";
    ASSERT_TRUE(row["patterns"].is_array());
    EXPECT_FALSE(row["patterns"].empty());
    for (const auto& pattern : row["patterns"]) {
      ASSERT_TRUE(pattern.is_string());
      EXPECT_FALSE(pattern.get<std::string>().empty());
      EXPECT_NO_THROW(std::regex(pattern.get<std::string>(), std::regex::ECMAScript | std::regex::icase)) << pattern;
    }
    const std::string key = explanation_key(code);
    std::size_t hints = 0;
    for (const auto& language : catalogue_languages()) {
      EXPECT_FALSE(catalogue_text(language, key).empty()) << language << "." << key;
      if (!catalogue_text(language, key + "Hint").empty()) ++hints;
    }
    EXPECT_TRUE(hints == 0 || hints == catalogue_languages().size()) << "a hint left out in some languages only";
    if (hints == 0) without_hint.insert(code);
  }
  EXPECT_EQ(explanation_key("http_403"), "failureHttp403");
  EXPECT_EQ(without_hint, std::set<std::string>{"removed_unavailable"});
}

}  // namespace
}  // namespace plenatrix

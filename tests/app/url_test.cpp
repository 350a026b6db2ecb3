// Conformance of the link parser with the web-platform-tests URL data, and query-pair decoding.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "app/url/url.h"

namespace {

using plenatrix::url::parse;
using plenatrix::url::QueryPairs;
using plenatrix::url::Url;

// Matches one six-character escape at the given position by its third hex digit: D8 to DB begins a
// high surrogate, DC to DF a low one, so callers pass 8 to b or c to f.
bool is_surrogate_escape(const std::string& text, std::size_t at, char first_low, char first_high) {
  // The length test comes first, so a position near or past the end, such as i + 6 after a final
  // escape, returns false without reading out of range.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  if (text[at + 2] != 'd' && text[at + 2] != 'D') return false;
  const char third = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 3])));
  return third >= first_low && third <= first_high;
}

// A script's strings reach the URL parser as scalar values: a lone surrogate escape in the data
// arrives as U+FFFD, exactly as a browser converts it.
std::string replace_lone_surrogates(const std::string& text) {
  // This works on the raw JSON text because nlohmann::json rejects a lone surrogate escape as a
  // parse error.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (is_surrogate_escape(text, i, '8', 'b')) {
      // A high surrogate counts as paired only when a low one follows directly, six characters on.
      // Both halves are then copied unchanged, and i moves by 11 because the loop adds the twelfth
      // step.
      if (is_surrogate_escape(text, i + 6, 'c', 'f')) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
      continue;
    }
    // Low halves of valid pairs were consumed above, so a low surrogate seen here has no partner.
    if (is_surrogate_escape(text, i, 'c', 'f')) {
      out += "\\ufffd";
      i += 5;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

nlohmann::json load_data(const std::string& name) {
  std::ifstream file(std::string(PLENATRIX_SHARED_DIR) + "/wpt-url/" + name, std::ios::binary);
  // A function that returns a value cannot use ASSERT macros, so a missing file is reported with
  // EXPECT and its name.
  EXPECT_TRUE(file) << "cannot open " << name;
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Domain-to-ASCII cases whose expected result follows IDNA data newer than the Unicode 15 tables
// of the installed ICU 72; input (as UTF-8) -> reason.
const std::map<std::string, std::string>& unicode_version_exceptions() {
  // Keys must equal the case's input byte for byte, since check_host_cases looks them up with
  // count. While the map is empty, no case is excused.
  static const std::map<std::string, std::string> cases = {};
  return cases;
}

std::string describe(const nlohmann::json& c) {
  // dump() prints the input quoted and escaped, so tabs, newlines and empty strings stay visible
  // in a failure message.
  std::string text = "input " + c["input"].dump();
  if (c.contains("base") && !c["base"].is_null()) text += " base " + c["base"].dump();
  return text;
}

TEST(UrlConformance, EveryCaseOfUrlTestDataParsesAsExpected) {
  const auto data = load_data("urltestdata.json");
  int checked = 0;
  for (const auto& c : data) {
    // The data array mixes cases with plain strings that serve as remarks, and only objects are
    // cases.
    if (!c.is_object()) continue;
    ++checked;
    const std::string input = c["input"];
    std::optional<Url> url;
    if (c["base"].is_null()) {
      url = parse(input);
    } else {
      auto base = parse(c["base"].get<std::string>());
      ASSERT_TRUE(base) << "base does not parse: " << describe(c);
      url = parse(input, &*base);
    }
    if (c.value("failure", false)) {
      // The streamed message is evaluated only when the expectation fails, which is when url holds
      // a value to read.
      EXPECT_FALSE(url) << describe(c) << " should fail but gave " << url->href();
      continue;
    }
    // Recording the failure and continuing lets one run list every mismatch, while reading fields
    // of an empty optional is avoided.
    if (!url) {
      ADD_FAILURE() << describe(c) << " failed to parse, expected " << c["href"];
      continue;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username},
        {"password", url->password},   {"host", url->host_and_port()}, {"hostname", url->hostname()},
        {"port", url->port_text()},    {"pathname", url->pathname()}, {"search", url->search()},
        {"hash", url->hash()},         {"origin", url->origin()},
    };
    for (const auto& [name, actual] : fields) {
      // A field the case does not give, such as origin in some cases, is left unchecked.
      if (!c.contains(name)) continue;
      EXPECT_EQ(actual, c[name].get<std::string>()) << name << " of " << describe(c);
    }
  }
  // Guards against a truncated or wrongly shaped data file, with which the loop would pass by
  // checking next to nothing.
  EXPECT_GT(checked, 800);
}

// Each host case is fed as https://INPUT/x, as a browser's URL constructor would see it.
void check_host_cases(const nlohmann::json& data, int& checked) {
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    if (input.empty()) continue;  // an empty host cannot be written into a link
    ++checked;
    const auto url = parse("https://" + input + "/x");
    const bool exception = unicode_version_exceptions().count(input) != 0;
    if (c["output"].is_null()) {
      // An excused case may parse where the data expects failure; the test at the hostname
      // comparison excuses the opposite outcome and a different mapping.
      if (url && exception) continue;
      EXPECT_FALSE(url) << "host " << c["input"] << " should fail but gave " << url->href();
      continue;
    }
    const std::string output = c["output"];
    if (!url || url->hostname() != output) {
      if (exception) continue;
      ADD_FAILURE() << "host " << c["input"] << " expected " << output << " got "
                    << (url ? url->hostname() : std::string("failure"));
      continue;
    }
    // Shows that the whole input was read as the host: an input such as a/b would end the host at
    // its slash and leave the path /b/x.
    EXPECT_EQ(url->pathname(), "/x") << c["input"];
    EXPECT_EQ(url->href(), "https://" + output + "/x") << c["input"];
  }
}

TEST(UrlConformance, DomainToAsciiCasesMapAsExpected) {
  int checked = 0;
  check_host_cases(load_data("toascii.json"), checked);
  check_host_cases(load_data("IdnaTestV2.json"), checked);
  // The counter is passed by reference through both calls, so the minimum applies to the two files
  // together.
  EXPECT_GT(checked, 2500);
}

TEST(UrlQueryPairs, DecodeAsFormUrlencoded) {
  // The rows fix the decoding rules: empty pieces between ampersands vanish, a piece without an
  // equals sign gets an empty value, and only the first equals sign splits, so k=a=b gives k and
  // a=b. A plus becomes a space but %2B stays a plus, %zz is kept literally, and the invalid byte
  // %FF becomes U+FFFD. Repeated names keep their order.
  const std::pair<const char*, QueryPairs> cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"q=hello+world&x=%2B%26", {{"q", "hello world"}, {"x", "+&"}}},
      {"a&&b=&=c", {{"a", ""}, {"b", ""}, {"", "c"}}},
      {"&&", {}},
      {"v=%E2%82%AC&w=%zz&bad=%FF", {{"v", "\xE2\x82\xAC"}, {"w", "%zz"}, {"bad", "\xEF\xBF\xBD"}}},
      {"k=a=b", {{"k", "a=b"}}},
      {"k=1&k=2", {{"k", "1"}, {"k", "2"}}},
  };
  for (const auto& [query, expected] : cases) {
    EXPECT_EQ(plenatrix::url::parse_query_pairs(query), expected) << "query " << query;
  }
}

TEST(UrlQueryPairs, ComeFromTheParsedQuery) {
  // The fragment t=1 must not show up among the pairs, and the plus and the %20 in the list value
  // must both come out as spaces.
  const auto url = parse("https://www.example.com/watch?v=dQw4w9WgXcQ&list=PL+x%20y#t=1");
  ASSERT_TRUE(url);
  const QueryPairs expected = {{"v", "dQw4w9WgXcQ"}, {"list", "PL x y"}};
  EXPECT_EQ(url->query_pairs(), expected);
  EXPECT_TRUE(parse("https://example.com/")->query_pairs().empty());
}

}  // namespace

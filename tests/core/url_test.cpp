// Conformance of the link parser with the web-platform-tests URL data, and query-pair decoding.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/url/url.h"

namespace {

using plenatrix::url::parse;
using plenatrix::url::QueryPairs;
using plenatrix::url::Url;

// Reads the URL data files and inline cases, passes each input to the parser and compares the
// resulting link field by field. Data from a file goes through load_data, which rewrites the raw
// JSON text before parsing it, because a JSON parser rejects half of a surrogate pair. The
// file-driven tests count the cases they check, so data that shrinks or changes shape fails a test
// instead of passing with nothing compared. The host tests also share a list of inputs whose
// result depends on the Unicode version; their helper tolerates a mismatch for those and counts
// each one it meets. The later tests need no files and pin down bad input, very long links and
// query decoding.
bool is_surrogate_escape(const std::string& text, std::size_t at, char first_low, char first_high) {
  // The length test comes first, so a caller may ask about a position at or past the end of the
  // text and simply gets false.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return false;
  if (text[at + 2] != 'd' && text[at + 2] != 'D') return false;
  // The cast matters because tolower is undefined for a negative char, which a UTF-8 byte can be.
  const char third = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 3])));
  return third >= first_low && third <= first_high;
}

// A script's strings reach the URL parser as scalar values: a lone surrogate escape in the data
// arrives as U+FFFD, exactly as a browser converts it.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (is_surrogate_escape(text, i, '8', 'b')) {
      // A high half directly followed by a low half is a valid pair and is copied whole, 12
      // characters. The index moves by 11 here and by one more in the loop header.
      if (is_surrogate_escape(text, i + 6, 'c', 'f')) {
        out.append(text, i, 12);
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
      continue;
    }
    // A low half that reaches this point is alone, since one that follows a high half was already
    // consumed with it.
    if (is_surrogate_escape(text, i, 'c', 'f')) {
      out += "\\ufffd";
      i += 5;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// EXPECT is used because ASSERT returns without a value and cannot stand in a function that
// returns something. If the file cannot be opened, the text stays empty and json::parse throws,
// which ends the test as well.
nlohmann::json load_data(const std::string& name) {
  std::ifstream file(std::string(PLENATRIX_SHARED_DIR) + "/wpt-url/" + name, std::ios::binary);
  EXPECT_TRUE(file) << "cannot open " << name;
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

// Domain-to-ASCII cases whose expected result follows the IDNA mapping tables of Unicode 16 or 17,
// newer than the Unicode 15 tables of the installed ICU 72; input -> reason.
const std::map<std::string, std::string_view>& unicode_version_exceptions() {
  // The reasons are shared views of string literals, so the many entries below refer to the same
  // text without copying it.
  static constexpr std::string_view kGeorgianCapital =
      "Georgian capital letter (U+10A0..U+10CD): mapped to lower case from Unicode 16, disallowed before";
  static constexpr std::string_view kIgnorable =
      "default-ignorable code point (U+115F, U+1160, U+17B4, U+180E, U+206B, U+1D175, U+FFA0): ignored from "
      "Unicode 16, disallowed before";
  static constexpr std::string_view kLowerCase =
      "U+04C0, U+2132 or U+2183: mapped to its lower-case letter from Unicode 16, disallowed before";
  static constexpr std::string_view kCompatIdeograph =
      "CJK compatibility ideograph U+2F868: mapped to U+36FC from Unicode 16, disallowed before";
  static constexpr std::string_view kExtensionJ = "CJK Unified Ideographs Extension J: assigned in Unicode 17";
  static const std::map<std::string, std::string_view> cases = {
      {"look\u180Eout.net", kIgnorable},
      {"look\u206Bout.net", kIgnorable},
      {"\u04C0.com", kLowerCase},
      {"\U0002F868.com", kCompatIdeograph},
      {"\u2183.com", kLowerCase},
      {"\uF951\U0002F868\U0002F874\U0002F91F\U0002F95F\U0002F9BF", kCompatIdeograph},
      {"=\u0338\u1899>\u0338.\u1109\u1169\u11BE-\u1874\u10A0", kGeorgianCapital},
      {"\u2260\u1899\u226F.\uC1A3-\u1874\u10A0", kGeorgianCapital},
      {"\U0001E925\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapital},
      {"\U0001E925\U000E016E.\u1844\u10AE", kGeorgianCapital},
      {"\U0001E903\U000E016E.\u1844\u10AE", kGeorgianCapital},
      {"\U0001E903.\u1844\u10AE", kGeorgianCapital},
      {"\U0001E903\U000E016E\uFF0E\u1844\u10AE", kGeorgianCapital},
      {"\U0001E925.\u1844\u10AE", kGeorgianCapital},
      {"\u00DF\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"\u00DF\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"SS\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"Ss\u3002\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"SS.\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"Ss.\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"SS\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"Ss\uFF61\U000102F3\u10AC\u0FB8", kGeorgianCapital},
      {"\u10BA\U000102F8\U000E0104\u3002\U0001D7DD\uD7F6\u103A", kGeorgianCapital},
      {"\u10BA\U000102F8\U000E0104\u30025\uD7F6\u103A", kGeorgianCapital},
      {"\u10BA\U000102F8.5\uD7F6\u103A", kGeorgianCapital},
      {"\uA846\u3002\u2183\u0FB5\uB1AE-", kLowerCase},
      {"\uA846\u3002\u2183\u0FB5\u1102\u116A\u11C1-", kLowerCase},
      {"\u2132\u17D2.=\u0338", kLowerCase},
      {"\u2132\u17D2.\u2260", kLowerCase},
      {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\uB235", kLowerCase},
      {"\uA9D0\u04C0\u1BAA\u08F6\uFF0E\u1102\u116F\u11BC", kLowerCase},
      {"\uA9D0\u04C0\u1BAA\u08F6.\uB235", kLowerCase},
      {"\uA9D0\u04C0\u1BAA\u08F6.\u1102\u116F\u11BC", kLowerCase},
      {"\u3002\u3002\u10A3\u226F", kGeorgianCapital},
      {"\u3002\u3002\u10A3>\u0338", kGeorgianCapital},
      {"\u06B9\uFF0E\u1873\u115F", kIgnorable},
      {"\u06B9.\u1873\u115F", kIgnorable},
      {"SS\uAAF6\u18A5.\u22B6\u10C1\u10B6", kGeorgianCapital},
      {"Ss\uAAF6\u18A5.\u22B6\u10C1\u2D16", kGeorgianCapital},
      {"\u10BA.\u03A3", kGeorgianCapital},
      {"\u10BA.\u03C2", kGeorgianCapital},
      {"\u10BA.\u03C3", kGeorgianCapital},
      {"\u10A1\u755D.<\u0338", kGeorgianCapital},
      {"\u10A1\u755D.\u226E", kGeorgianCapital},
      {"\U0001F57C\uFF0E\uFFA0", kIgnorable},
      {"\U0001F57C.\u1160", kIgnorable},
      {"\u03C2\u10C5\u3002\u075A", kGeorgianCapital},
      {"\u03A3\u10C5\u3002\u075A", kGeorgianCapital},
      {"\u03A3\u10C5.\u075A", kGeorgianCapital},
      {"\U00010A57.\u10A9\u10B5", kGeorgianCapital},
      {"\U00010A57.\u10A9\u2D15", kGeorgianCapital},
      {"\U0003293120.\u97F3.\uA8661.", kExtensionJ},
      {"\u10B5\u3002\u06F0\u226E\u00DF\u0745", kGeorgianCapital},
      {"\u10B5\u3002\u06F0<\u0338\u00DF\u0745", kGeorgianCapital},
      {"\u10B5\u3002\u06F0\u226ESS\u0745", kGeorgianCapital},
      {"\u10B5\u3002\u06F0<\u0338SS\u0745", kGeorgianCapital},
      {"\u10B5\u3002\u06F0\u226ESs\u0745", kGeorgianCapital},
      {"\u10B5\u3002\u06F0<\u0338Ss\u0745", kGeorgianCapital},
      {"\u10B5.\u06F0<\u0338SS\u0745", kGeorgianCapital},
      {"\u10B5.\u06F0\u226ESS\u0745", kGeorgianCapital},
      {"\u10B5.\u06F0\u226ESs\u0745", kGeorgianCapital},
      {"\u10B5.\u06F0<\u0338Ss\u0745", kGeorgianCapital},
      {"\U00032B9A9\uA369\u17D3.ss", kExtensionJ},
      {"\U00032B9A9\uA369\u17D3.SS", kExtensionJ},
      {"\u10B6\u0366.", kGeorgianCapital},
      {"\u08BB.\u10A3\U0001E012", kGeorgianCapital},
      {"\u650C\uABED.\u1896-\u10B8", kGeorgianCapital},
      {"\U0001F0B4\u10AB.\u226E", kGeorgianCapital},
      {"\U0001F0B4\u10AB.<\u0338", kGeorgianCapital},
      {"\U0001D175\u30029\U0001E008\u4B3A1.", kIgnorable},
      {"\u17B4.\uCB87-", kIgnorable},
      {"\u17B4.\u110D\u1170\u11AE-", kIgnorable},
      {"\u10C1\u10B16\u0318\u3002\u00DF\u1B03", kGeorgianCapital},
      {"\u10C1\u10B16\u0318\u3002SS\u1B03", kGeorgianCapital},
      {"\u10C1\u2D116\u0318\u3002Ss\u1B03", kGeorgianCapital},
      {"\u10C1\u10B16\u0318.SS\u1B03", kGeorgianCapital},
      {"\u10C1\u2D116\u0318.Ss\u1B03", kGeorgianCapital},
  };
  return cases;
}

std::string describe(const nlohmann::json& c) {
  std::string text = "input " + c["input"].dump();
  // The key is tested before it is read, because operator[] on a const json object requires the
  // key to exist.
  if (c.contains("base") && !c["base"].is_null()) text += " base " + c["base"].dump();
  return text;
}

TEST(UrlConformance, EveryCaseOfUrlTestDataParsesAsExpected) {
  const auto data = load_data("urltestdata.json");
  int checked = 0;
  for (const auto& c : data) {
    // Entries of the array that are not objects carry no case and are not counted.
    if (!c.is_object()) continue;
    ++checked;
    const std::string input = c["input"];
    std::optional<Url> url;
    if (c["base"].is_null()) {
      url = parse(input);
    } else {
      // The base lives only in this block while the result is read after it, so a parsed link has
      // to stand on its own without pointing into its base.
      auto base = parse(c["base"].get<std::string>());
      ASSERT_TRUE(base) << "base does not parse: " << describe(c);
      url = parse(input, &*base);
    }
    if (c.value("failure", false)) {
      // The message is evaluated only when the expectation fails, which is exactly when url holds
      // a value to print.
      EXPECT_FALSE(url) << describe(c) << " should fail but gave " << url->href();
      continue;
    }
    if (!url) {
      // Recording the failure and moving on keeps one bad case from ending the loop, and keeps the
      // field list below from reading an empty optional.
      ADD_FAILURE() << describe(c) << " failed to parse, expected " << c["href"];
      continue;
    }
    const std::pair<const char*, std::string> fields[] = {
        {"href", url->href()},       {"protocol", url->protocol()},  {"username", url->username},
        {"password", url->password}, {"host", url->host_and_port()}, {"hostname", url->hostname()},
        {"port", url->port_text()},  {"pathname", url->pathname()},  {"search", url->search()},
        {"hash", url->hash()},       {"origin", url->origin()},
    };
    for (const auto& [name, actual] : fields) {
      // A field the case does not state is not compared.
      if (!c.contains(name)) continue;
      EXPECT_EQ(actual, c[name].get<std::string>()) << name << " of " << describe(c);
    }
  }
  // Without this lower bound, an empty or restructured data file would pass with no case compared.
  EXPECT_GT(checked, 800);
}

// Each host case is fed as https://INPUT/x, as a browser's URL constructor would see it.
void check_host_cases(const nlohmann::json& data, int& checked, std::size_t& exceptions_seen) {
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    if (input.empty()) continue;  // an empty host cannot be written into a link
    ++checked;
    const auto url = parse("https://" + input + "/x");
    // An exception is counted each time its input occurs, even if the parser gives the expected
    // result, so the total depends on the data alone.
    const bool exception = unicode_version_exceptions().count(input) != 0;
    if (exception) ++exceptions_seen;
    if (c["output"].is_null()) {
      // Where the data wants a failure, only a listed exception may parse; one that fails goes on
      // to the normal check and passes it.
      if (url && exception) continue;
      EXPECT_FALSE(url) << "host " << c["input"] << " should fail but gave " << url->href();
      continue;
    }
    const std::string output = c["output"];
    // A listed exception may fail or give another host name. If it does match, it falls through to
    // the full checks, so the test also holds with newer mapping tables.
    if (!url || url->hostname() != output) {
      if (exception) continue;
      ADD_FAILURE() << "host " << c["input"] << " expected " << output << " got "
                    << (url ? url->hostname() : std::string("failure"));
      continue;
    }
    // The path and the full link show that the whole input was taken as the host, with nothing
    // spilling into user info, port, path or query.
    EXPECT_EQ(url->pathname(), "/x") << c["input"];
    EXPECT_EQ(url->href(), "https://" + output + "/x") << c["input"];
  }
}

TEST(UrlConformance, DomainToAsciiCasesMapAsExpected) {
  int checked = 0;
  std::size_t exceptions_seen = 0;
  // Both files add to the same counters, so the exception list is compared with the total only
  // after the second one.
  check_host_cases(load_data("toascii.json"), checked, exceptions_seen);
  check_host_cases(load_data("IdnaTestV2.json"), checked, exceptions_seen);
  EXPECT_GT(checked, 2500);
  EXPECT_EQ(exceptions_seen, unicode_version_exceptions().size()) << "a listed exception is not in the data";
}

// Queries and fragments are always UTF-8 percent-encoded here (the "utf-8" column of the data).
TEST(UrlConformance, PercentEncodingOfQueryAndFragment) {
  int checked = 0;
  for (const auto& c : load_data("percent-encoding.json")) {
    if (!c.is_object()) continue;
    ++checked;
    const std::string input = c["input"];
    const std::string expected = c["output"]["utf-8"];
    // The same input serves as query and fragment. This relies on inputs without a # sign, since
    // the first one would end the query early.
    const auto url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url) << c["input"];
    EXPECT_EQ(url->search(), "?" + expected) << c["input"];
    EXPECT_EQ(url->hash(), "#" + expected) << c["input"];
  }
  EXPECT_GT(checked, 5);
}

TEST(UrlParser, BadInputIsAFailureOrACleanLink) {
  EXPECT_FALSE(parse(""));
  // The length is given because the text starts with a zero byte, at which the plain string
  // constructor would stop. The URL Standard strips leading and trailing control characters, so
  // nothing remains to parse.
  EXPECT_FALSE(parse(std::string("\0\x01\x1f", 3)));
  EXPECT_FALSE(parse("https://exa\xFFmple.com/"));  // invalid UTF-8 in a host fails in IDNA
  // The byte C3 announces a two-byte sequence, but the bracket after it cannot continue one. So FF
  // and C3 become one replacement character each, and the bracket is kept.
  const auto path = parse("https://example.com/a\xFF\xC3(b");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->pathname(), "/a%EF%BF%BD%EF%BF%BD(b");  // each invalid sequence is one U+FFFD

  const std::string long_path(1 << 20, 'a');
  const auto long_link = parse("https://example.com/" + long_path + "?q=" + long_path);
  ASSERT_TRUE(long_link);
  // The extra character is the leading slash; for the query the three extra ones are "?q=", and
  // for the host below the eight are ".example".
  EXPECT_EQ(long_link->pathname().size(), long_path.size() + 1);
  EXPECT_EQ(long_link->search().size(), long_path.size() + 3);
  const std::string long_host(1 << 20, 'h');
  const auto long_host_link = parse("https://" + long_host + ".example/");
  ASSERT_TRUE(long_host_link);  // no DNS length limit in the URL Standard
  EXPECT_EQ(long_host_link->hostname().size(), long_host.size() + 8);
  // A megabyte-long international label: ICU's Punycode refuses it; either way the result is clean.
  const auto long_idn = parse("https://" + long_host + "\xC3\xA9.example/");
  EXPECT_TRUE(!long_idn || long_idn->hostname().starts_with("xn--")) << long_idn->hostname().substr(0, 20);
}

TEST(UrlQueryPairs, DecodeAsFormUrlencoded) {
  // Empty pieces between & signs are dropped, a piece without = gets an empty value, and only the
  // first = splits, so k=a=b gives the value a=b. A plus sign becomes a space before percent
  // decoding, which is why %2B still yields a plus. A malformed escape such as %zz stays as
  // written, and a repeated name keeps both pairs in order.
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
  const auto url = parse("https://www.example.com/watch?v=dQw4w9WgXcQ&list=PL+x%20y#t=1");
  ASSERT_TRUE(url);
  // Both the plus sign and %20 in the list value arrive as spaces, and the fragment t=1 does not
  // become a pair.
  const QueryPairs expected = {{"v", "dQw4w9WgXcQ"}, {"list", "PL x y"}};
  EXPECT_EQ(url->query_pairs(), expected);
  EXPECT_TRUE(parse("https://example.com/")->query_pairs().empty());
}

}  // namespace

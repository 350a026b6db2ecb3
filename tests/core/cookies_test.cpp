// The Cookie header parser: several cookies, white space, quoted values, duplicates, pieces without a name.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/cookies.h"

namespace plenatrix {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parsed(std::string_view header) {
  Pairs pairs;
  for (const auto& cookie : parse_cookie_header(header)) pairs.emplace_back(cookie.name, cookie.value);
  return pairs;
}

TEST(CookieHeader, SplitsIntoNamedValuesInTheOrderSent) {
  struct Case {
    std::string header;
    Pairs cookies;
  };
  const Case cases[] = {
      {"plenatrix_token_4000=abc", {{"plenatrix_token_4000", "abc"}}},
      {"a=1; b=2; c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      // White space around each pair goes, whatever its kind; inside a pair it stays.
      {"a=1;b=2", {{"a", "1"}, {"b", "2"}}},
      {"  a=1 ;\tb=2\t;  c=3  ", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a = 1", {{"a ", " 1"}}},
      {"a=one two", {{"a", "one two"}}},
      // Quotes are part of the value as sent.
      {"q=\"quoted value\"; e=\"\"", {{"q", "\"quoted value\""}, {"e", "\"\""}}},
      // Every copy of a name is kept, in order: the caller decides which one counts.
      {"t=wrong; t=right", {{"t", "wrong"}, {"t", "right"}}},
      // Only the first "=" splits.
      {"b64=YWJj==; x==", {{"b64", "YWJj=="}, {"x", "="}}},
      {"=nameless; empty=", {{"", "nameless"}, {"empty", ""}}},
      // Pieces without "=" and empty pieces name no cookie.
      {"flag; a=1;; ;", {{"a", "1"}}},
      {"", {}},
      {"   ", {}},
      {";", {}},
      {"just-text", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.header), c.cookies) << '"' << c.header << '"';
}

TEST(CookieHeader, ValuesPointIntoTheHeader) {
  const std::string header = "a=1; token=secret";
  auto cookies = parse_cookie_header(header);
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_EQ(cookies[1].value.data(), header.data() + header.find("secret"));
}

}  // namespace
}  // namespace plenatrix

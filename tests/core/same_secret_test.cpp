// Constant-time secret comparison: equal texts only, whatever their lengths.
#include "core/same_secret.h"

#include <gtest/gtest.h>

#include <string>

namespace plenatrix {
namespace {

TEST(SameSecret, EqualTextsOnly) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::string token(64, 'a');
  // The unequal rows put the difference in the last byte, the first byte, or the length by one.
  // The explicit length 3 keeps what follows the NUL: built from the bare literals, both strings
  // would be "a" and equal.
  const Case cases[] = {
      {token, token, true},
      {token, token.substr(0, 63) + "b", false},
      {token, "b" + token.substr(1), false},
      {token, token + "a", false},
      {token, token.substr(0, 63), false},
      {"", "", true},
      {"", "a", false},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_secret(c.a, c.b), c.same) << c.a.size() << " vs " << c.b.size();
}

}  // namespace
}  // namespace plenatrix

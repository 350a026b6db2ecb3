// Hex text of bytes and back: the cases the tokens, salts, digests and the publisher key setting meet.
#include <gtest/gtest.h>

#include "core/hex.h"

namespace plenatrix {
namespace {

TEST(Hex, EncodesEveryByteAsTwoLowerCaseDigits) {
  EXPECT_EQ(to_hex(std::string_view("\x00\x0f\x10\xab\xff", 5)), "000f10abff");
  EXPECT_EQ(to_hex(std::string_view()), "");
  const unsigned char key[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(to_hex(key, sizeof key), "deadbeef");
}

TEST(Hex, DecodesOnlyWholeHexText) {
  struct Case {
    const char* text;
    std::optional<std::vector<unsigned char>> bytes;
  };
  const Case cases[] = {
      {"", std::vector<unsigned char>{}},
      {"00ff", std::vector<unsigned char>{0x00, 0xff}},
      {"DeadBEEF", std::vector<unsigned char>{0xde, 0xad, 0xbe, 0xef}},
      {"abc", std::nullopt},   // odd length
      {"0g", std::nullopt},    // not a digit
      {" 0a", std::nullopt},   // white space is not skipped
      {"0a\n", std::nullopt},  // nor a line end
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(from_hex(c.text), c.bytes) << '"' << c.text << '"';
  for (int b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    EXPECT_EQ(from_hex(to_hex(&byte, 1)), std::vector<unsigned char>{byte});
  }
}

TEST(Hex, RecognisesHexDigitsOfEitherCase) {
  EXPECT_TRUE(is_hex("0123456789abcdefABCDEF"));
  EXPECT_TRUE(is_hex(""));
  EXPECT_FALSE(is_hex("12 34"));
  EXPECT_FALSE(is_hex("x1"));
}

}  // namespace
}  // namespace plenatrix

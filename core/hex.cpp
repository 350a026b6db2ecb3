// Hexadecimal text of bytes, and bytes of hexadecimal text.
#include "core/hex.h"

namespace plenatrix {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

// The value 0 to 15, for example 12 for both 'c' and 'C', or -1 as the mark of a non-digit.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string to_hex(const unsigned char* bytes, std::size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // High half first: 0xA7 gives 'a', then '7'. The bytes must be unsigned for the shift to stay
    // within 0 to 15.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string to_hex(std::string_view bytes) {
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::optional<std::vector<unsigned char>> from_hex(std::string_view text) {
  // An even length also keeps text[i + 1] below in range.
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<unsigned char> bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit_value(text[i]);
    int low = digit_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // "7f" gives 7 * 16 + 15 = 127.
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

bool is_hex(std::string_view text) {
  for (char c : text)
    if (digit_value(c) < 0) return false;
  // Empty text passes, and so does "abc", which from_hex refuses for its odd length.
  return true;
}

}  // namespace plenatrix

// The one byte range of a `Range` request header that /media answers, resolved against the file's size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace plenatrix {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive, always below the size
};

// Parses `bytes=first-last`, `bytes=first-` or `bytes=-suffix` (unit in any case, positions of digits only,
// empty list elements ignored) and resolves it against a file of `size` bytes; a last position past the end
// is clamped. Empty when the header is malformed, names another unit, lists more than one range or cannot
// be satisfied.
std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size);

}  // namespace plenatrix

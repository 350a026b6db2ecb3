// Parsing of a single-range `Range` header ("bytes=a-b", "bytes=a-", "bytes=-n") against a known size.
#include "core/byte_range.h"

#include <charconv>
#include <limits>
#include <vector>

#include "core/text.h"

namespace plenatrix {

namespace {

// A position of one or more digits; a number too large for 64 bits stands for the largest one, which lies
// past the end of any file.
std::optional<std::uint64_t> position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ByteRange> parse_byte_range(std::string_view header, std::uint64_t size) {
  auto equals = header.find('=');
  if (equals == std::string_view::npos || to_lower_ascii(header.substr(0, equals)) != "bytes") return std::nullopt;
  // The range set is a comma list: white space is allowed around the commas only, empty elements are
  // skipped. The header value itself arrives without leading and trailing white space.
  std::vector<std::string_view> elements;
  std::string_view rest = header.substr(equals + 1);
  for (bool first_element = true;; first_element = false) {
    auto comma = rest.find(',');
    std::string_view raw = rest.substr(0, comma);
    auto element = trim_ascii(raw, kHttpSpace);
    if (first_element && !element.empty() && element.data() != raw.data()) return std::nullopt;
    if (!element.empty()) elements.push_back(element);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (elements.size() != 1 || size == 0) return std::nullopt;

  std::string_view spec = elements.front();
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view before = spec.substr(0, dash), after = spec.substr(dash + 1);
  if (before.empty()) {
    auto suffix = position(after);
    if (!suffix || *suffix == 0) return std::nullopt;
    return ByteRange{*suffix >= size ? 0 : size - *suffix, size - 1};
  }
  auto first = position(before);
  if (!first || *first >= size) return std::nullopt;
  std::uint64_t last = size - 1;
  if (!after.empty()) {
    auto given = position(after);
    if (!given || *given < *first) return std::nullopt;
    last = std::min(*given, size - 1);
  }
  return ByteRange{*first, last};
}

}  // namespace plenatrix

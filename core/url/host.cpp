// Host parsing: IPv6 and IPv4 addresses in every accepted notation, opaque hosts, and domains
// mapped to ASCII with ICU's UTS #46 processing.
#include "core/url/host.h"

#include <unicode/uidna.h>

#include <climits>
#include <vector>

#include "core/url/code_points.h"
#include "core/url/percent_encoding.h"

namespace plenatrix::url {
namespace {

// Turns the host text of a link into a Host, or an empty optional when it is invalid. parse_host
// picks the route: bracketed text goes to the IPv6 parser, opaque hosts are checked and
// percent-encoded, and other text is percent-decoded, mapped to ASCII and then read as IPv4 if its
// last label is a number, else kept as a domain. Addresses are stored in serialized form, so
// different spellings of one address give the same text. Non-ASCII domains share one ICU instance,
// created on first use.
bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque host check: it also refuses the remaining control characters and "%",
// so a "%" still present after decoding makes the domain fail.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Empty input gives an empty opaque host. "%" is not forbidden and not in the c0_control set, so
// escapes already in the text stay as they are.
std::optional<Host> parse_opaque_host(std::u32string_view input) {
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  }
  Host host{HostKind::opaque, {}};
  for (char32_t c : input) append_percent_encoded(host.text, c, EncodeSet::c0_control);
  return host;
}

// Larger than any valid address part; numbers are clamped here instead of overflowing.
constexpr std::uint64_t kTooLarge = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x"/"0X" hexadecimal or "0" octal; empty input is invalid.
std::optional<std::uint64_t> parse_ipv4_number(std::u32string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" with nothing after it leaves an empty text and yields 0. The size tests keep a lone "0"
  // decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char32_t c : input) {
    int digit = hex_value(c);
    // hex_value accepts hex digits whatever the radix, so the radix test is what refuses "09" as
    // octal or "1a" as decimal.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // The clamp lies above the largest limit parse_ipv4 checks, 2^32, so a huge number is refused
    // there instead of wrapping into range. One more step from 2^40 still fits in 64 bits.
    if (value > kTooLarge) value = kTooLarge;
  }
  return value;
}

// Returns at least one part, which lets callers use back() unchecked: empty input gives one empty
// part and "1.2." gives "1", "2" and "". The parts are views into `input` and must not outlive its
// text.
std::vector<std::u32string_view> split_on_dots(std::u32string_view input) {
  std::vector<std::u32string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = input.find(U'.', start);
    if (dot == std::u32string_view::npos) {
      parts.push_back(input.substr(start));
      return parts;
    }
    parts.push_back(input.substr(start, dot - start));
    start = dot + 1;
  }
}

const UIDNA* uts46() {
  // The static is initialised once, even with several threads. A failed open is kept as null, and
  // each later uts46_to_ascii call then fails as well.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// Errors that the standard's flags switch off: CheckHyphens=false and VerifyDnsLength=false.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// IDNA tables from Unicode 15.1 on map U+1E9E (capital sharp s) to U+00DF, which nontransitional
// processing keeps; ICU 72's tables (Unicode 15.0) still map it to "ss".
std::string map_capital_sharp_s(std::string_view domain) {
  static constexpr std::string_view kCapital = "\xE1\xBA\x9E";
  static constexpr std::string_view kSmall = "\xC3\x9F";
  std::string out(domain);
  for (std::size_t at = out.find(kCapital); at != std::string::npos; at = out.find(kCapital, at)) {
    out.replace(at, kCapital.size(), kSmall);
    at += kSmall.size();
  }
  return out;
}

std::optional<std::string> uts46_to_ascii(std::string_view original) {
  const std::string domain = map_capital_sharp_s(original);
  const UIDNA* idna = uts46();
  // The size bound keeps both the input length and the buffer of twice that plus 64 within the
  // int32_t that ICU takes.
  if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    // On overflow ICU returns the length it needs, so the second attempt gets a buffer of that
    // size. A second overflow falls through to the failure check.
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    // ICU reports problems with the labels in info.errors while status still says success, so both
    // have to be checked.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

}  // namespace

// Pure ASCII text never reaches ICU; everything else goes through the UTS #46 mapping. The checks
// at the end apply to both routes.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    // ASCII domains are only lower-cased; "xn--" labels are taken as they are written.
    result.reserve(domain.size());
    for (char c : domain) result.push_back(static_cast<char>(to_ascii_lower(static_cast<unsigned char>(c))));
  } else {
    auto mapped = uts46_to_ascii(domain);
    if (!mapped) return std::nullopt;
    result = std::move(*mapped);
  }
  if (result.empty()) return std::nullopt;
  // Runs on the result because mapping can produce forbidden characters that the input did not
  // contain; a full-width percent sign, for example, becomes "%".
  for (char c : result) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return result;
}

// One trailing dot is ignored, so "1.2.3.4." is judged by "4". With two trailing dots the last
// label is still empty and the answer is false.
bool ends_in_a_number(std::u32string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::u32string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char32_t c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::u32string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  // Together with split_on_dots returning at least one part, this keeps the count between 1 and 4,
  // which the shift for `limit` relies on.
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the earlier ones leave. "127.1" has two numbers, so the limit
  // is 2^24 and the address is 127 * 2^24 + 1, which is 127.0.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

// Fills `address` from the left, with `piece` as the next index to write. `compress` is -1 until
// "::" is seen and then holds the index where the pieces after it start; those are moved to the
// right end once the input is used up.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Past the end this yields a value that is no code point, so the parser can look ahead without
  // checking bounds each time.
  auto at = [&](std::size_t i) -> char32_t { return i < n ? input[i] : char32_t{0xFFFFFFFF}; };
  constexpr char32_t kEnd = 0xFFFFFFFF;

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEnd) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zero pieces undetermined.
      if (compress != -1) return std::nullopt;
      ++p;
      // The "::" uses up one piece, which stays zero. So "1:2:3:4:5:6:7::" is accepted with piece
      // at 8, while a further piece after it is refused.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal number of a dotted IPv4 tail, so go back
      // and read them again.
      p -= length;
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEnd) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          int number = static_cast<int>(at(p) - '0');
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A leading zero is refused here, unlike in parse_ipv4, where it means octal.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share one piece: 192 and then 168 give 0xC0 * 0x100 + 0xA8 = 0xC0A8. `piece`
        // therefore advances after the second and fourth number only.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The inner loop ran to the end of the input, so nothing can follow the IPv4 tail.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // Refuses a single colon at the end, as in "1:". For "1::" the second colon is still unread
      // and is handled by the next round.
      if (at(p) == kEnd) return std::nullopt;
    } else if (at(p) != kEnd) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Swaps the pieces after "::" with the zeros at the end, last one first. "1::2" leaves 1 at
    // index 0 and 2 at index 2, with compress 2 and piece 3; one swap moves the 2 to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xFF);
    if (i != 0) out.push_back('.');
  }
  return out;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed to "::".
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // The piece before the run has already written its ":", so one more completes the "::"; at
      // the start both are needed. The rest of the run is skipped through `ignore0`.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    unsigned value = address[i];
    char digits[4];
    int count = 0;
    // Collects digits from the lowest up and writes them in reverse, without leading zeros. The
    // body runs at least once, so a zero piece still gives "0".
    do {
      digits[count++] = kHex[value & 0xF];
      value >>= 4;
    } while (value != 0);
    while (count > 0) out.push_back(digits[--count]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

std::optional<Host> parse_host(std::u32string_view input, bool is_opaque) {
  // Comes before the opaque check, so bracketed IPv6 addresses work for both kinds of scheme.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    Host host{HostKind::ipv6, "["};
    host.text += serialize_ipv6(*address);
    host.text.push_back(']');
    return host;
  }
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return std::nullopt;
  // Percent-decoded bytes read as UTF-8 (invalid sequences become U+FFFD, which IDNA refuses).
  std::string bytes = percent_decode(encode_utf8(input));
  std::string domain = encode_utf8(decode_utf8(bytes));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  std::u32string ascii_points(ascii->begin(), ascii->end());
  if (ends_in_a_number(ascii_points)) {
    auto address = parse_ipv4(ascii_points);
    if (!address) return std::nullopt;
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii)};
}

}  // namespace plenatrix::url

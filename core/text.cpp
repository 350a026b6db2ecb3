// Small text and time helpers shared by the commands.
#include "core/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <chrono>
#include <ctime>
#include <vector>

namespace plenatrix {

std::string to_utf8_lossy(std::string_view bytes) {
  if (bytes.empty()) return {};
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  // No UTF-8 sequence turns into more UTF-16 units than it has bytes, so this size always
  // suffices, with one unit for the terminator.
  std::vector<UChar> wide(bytes.size() + 1);
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &length, bytes.data(),
                       static_cast<int32_t>(bytes.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  // One UTF-16 unit needs at most three bytes of UTF-8; a surrogate pair needs four for its two
  // units.
  std::string out(static_cast<size_t>(length) * 3 + 1, '\0');
  int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, wide.data(), length, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(out_length));
  return out;
}

std::string trim(std::string_view text) {
  // `len` receives the byte length of the character at `i`. An ill-formed sequence decodes to a
  // negative value and is not white space, so trimming stops at it.
  auto is_space_at = [&](size_t i, size_t& len) {
    UChar32 c;
    int32_t idx = static_cast<int32_t>(i);
    U8_NEXT(text.data(), idx, static_cast<int32_t>(text.size()), c);
    len = static_cast<size_t>(idx) - i;
    return c >= 0 && u_isUWhiteSpace(c);
  };
  size_t begin = 0, len = 0;
  while (begin < text.size() && is_space_at(begin, len)) begin += len;
  size_t end = text.size();
  while (end > begin) {
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // The character found by stepping back must reach exactly to `end`. A no-break space (C2 A0)
    // is two bytes long and is removed whole; a space followed by a stray 80 byte covers only one
    // of the two, so both stay.
    if (!is_space_at(start, len) || start + len != end) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

bool is_ascii_space(char c) { return kAsciiSpace.find(c) != std::string_view::npos; }

// The result is a view into `text`, valid as long as its characters are. A text made up only of
// characters in `set` gives an empty view.
std::string_view trim_ascii(std::string_view text, std::string_view set) {
  const auto begin = text.find_first_not_of(set);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(set);
  return text.substr(begin, end - begin + 1);
}

std::vector<std::string_view> ascii_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ascii_space(line[i])) ++i;
    std::size_t begin = i;
    while (i < line.size() && !is_ascii_space(line[i])) ++i;
    // White space at the end of the line leaves `i` equal to `begin`, and no empty word is added.
    if (i > begin) words.push_back(line.substr(begin, i - begin));
  }
  return words;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string quoted_input(std::string_view text) {
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each byte that does not continue a UTF-8 sequence begins a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // The test runs when a further character begins, so a text of exactly 200 characters comes
    // back whole, and the cut never splits a sequence.
    if (characters == kQuotedInputCharacters) return std::string(text.substr(0, i)) + "\u2026";
    ++characters;
  }
  return std::string(text);
}

std::string path_to_string(const std::filesystem::path& path) { return to_utf8_lossy(path.native()); }

std::int64_t job_stamp() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since_epoch).count();
  // The range is checked before the cast, because converting a floating-point value that doesn't
  // fit the integer type is undefined.
  if (ns > static_cast<long double>(INT64_MAX) || ns < static_cast<long double>(INT64_MIN)) return 0;
  return static_cast<std::int64_t>(ns);
}

std::string local_timestamp(const char* pattern) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[128];
  // `strftime` returns 0 when the result and its terminator don't fit into the 128 bytes; the
  // caller then gets an empty string.
  size_t n = std::strftime(buffer, sizeof buffer, pattern, &local);
  return std::string(buffer, n);
}

}  // namespace plenatrix

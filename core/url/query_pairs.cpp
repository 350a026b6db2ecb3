// application/x-www-form-urlencoded parsing of a query into ordered name-value pairs.
#include "core/url/code_points.h"
#include "core/url/percent_encoding.h"
#include "core/url/url.h"

namespace plenatrix::url {
namespace {

// Splits a query at "&" into decoded name-value pairs, keeping their order and any duplicates and
// skipping empty parts.
std::string decode_form_text(std::string_view bytes) {
  std::string spaced(bytes);
  for (char& c : spaced) {
    // Must come before percent-decoding, so that "%2B" still ends up as a plus sign and not a
    // space.
    if (c == '+') c = ' ';
  }
  return encode_utf8(decode_utf8(percent_decode(spaced)));
}

}  // namespace

QueryPairs parse_query_pairs(std::string_view query) {
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    if (!part.empty()) {
      std::size_t equals = part.find('=');
      // Without "=" the whole part is the name and the value is empty. Only the first "=" splits:
      // "a=b=c" gives "a" and "b=c".
      std::string_view name = part.substr(0, equals);
      std::string_view value = equals == std::string_view::npos ? std::string_view() : part.substr(equals + 1);
      pairs.emplace_back(decode_form_text(name), decode_form_text(value));
    }
    start = end + 1;
  }
  return pairs;
}

}  // namespace plenatrix::url

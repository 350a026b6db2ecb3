// Percent-encode sets of the URL Standard, percent-encoding of code points and percent-decoding.
#pragma once

#include <string>
#include <string_view>

namespace plenatrix::url {

enum class EncodeSet {
  c0_control,
  fragment,
  query,
  special_query,
  path,
  userinfo,
  component,
  form_urlencoded,
};

// True when the code point is in the set (every code point above U+007E is in every set).
bool in_encode_set(char32_t c, EncodeSet set);

// Appends the code point, as "%XX" for each UTF-8 byte when it is in the set.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

// Replaces each "%" followed by two hex digits with that byte; everything else is kept as it is.
std::string percent_decode(std::string_view input);

}  // namespace plenatrix::url

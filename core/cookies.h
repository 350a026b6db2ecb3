// Reading the cookies a client sends in a Cookie header.
#pragma once

#include <string_view>
#include <vector>

namespace plenatrix {

struct Cookie {
  std::string_view name;
  std::string_view value;  // as sent: quotes around it stay part of it
};

// The cookies of one Cookie header value ("a=1; b=2"), in the order sent, duplicates kept: the value is split
// at every ";", each piece is stripped of ASCII white space around it and split at its first "=". A piece
// without "=" names no cookie and is skipped. The views point into `header`.
std::vector<Cookie> parse_cookie_header(std::string_view header);

}  // namespace plenatrix

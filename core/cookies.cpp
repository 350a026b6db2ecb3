// The Cookie header parser shared by the page's listener and the streaming server.
#include "core/cookies.h"

#include "core/text.h"

namespace plenatrix {

std::vector<Cookie> parse_cookie_header(std::string_view header) {
  std::vector<Cookie> cookies;
  for (;;) {
    const auto stop = header.find(';');
    const auto piece = trim_ascii(header.substr(0, stop));
    if (const auto equals = piece.find('='); equals != std::string_view::npos)
      cookies.push_back(Cookie{piece.substr(0, equals), piece.substr(equals + 1)});
    if (stop == std::string_view::npos) break;
    header.remove_prefix(stop + 1);
  }
  return cookies;
}

}  // namespace plenatrix

// The serialised origin of a link or an Origin header: the form the origin checks compare.
#include <gtest/gtest.h>

#include "core/url/url.h"

namespace plenatrix {
namespace {

TEST(Origin, SerialisesSchemeHostAndPort) {
  struct Case {
    const char* text;
    const char* origin;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
      {"http://localhost:4000/?token=abc#x", "http://localhost:4000"},
      {"https://api.github.com", "https://api.github.com"},
      {"https://api.github.com/repos/yt-dlp", "https://api.github.com"},
      // Case, default ports, user information and paths do not count.
      {"HTTP://LocalHost:4000/", "http://localhost:4000"},
      {"http://example.com:80/page", "http://example.com"},
      {"https://example.com:443", "https://example.com"},
      {"https://example.com:80", "https://example.com:80"},
      {"http://example.com:443", "http://example.com:443"},
      {"ws://127.0.0.1:80/events", "ws://127.0.0.1"},
      {"wss://127.0.0.1:8443", "wss://127.0.0.1:8443"},
      {"https://user:secret@example.com:8443/x", "https://example.com:8443"},
      // Hosts in their serialised form: IPv4 in any notation, IPv6 compressed in brackets.
      {"http://0x7f.1:4000", "http://127.0.0.1:4000"},
      {"http://[::1]:8080/path", "http://[::1]:8080"},
      {"http://[0:0:0:0:0:0:0:1]", "http://[::1]"},
      {"https://[2001:DB8::1]:443", "https://[2001:db8::1]"},
      {"blob:https://example.com:444/uuid", "https://example.com:444"},
      // Opaque origins, and text that is no URL at all.
      {"file:///etc/passwd", "null"},
      {"data:text/plain,x", "null"},
      {"web+demo://host/", "null"},
      {"blob:file:///x", "null"},
      {"null", "null"},
      {"", "null"},
      {"127.0.0.1:4000", "null"},
      {"http://", "null"},
      {"http://exa mple.com", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(url::origin_of(c.text), c.origin) << '"' << c.text << '"';
}

}  // namespace
}  // namespace plenatrix

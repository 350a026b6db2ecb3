// The host's link parser: WHATWG URL Standard parsing, serialisation and query-pair decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plenatrix::url {

enum class HostKind { domain, ipv4, ipv6, opaque, empty };

struct Host {
  HostKind kind = HostKind::empty;
  // The serialised host: an ASCII lower-case domain, a dotted IPv4 address, a compressed IPv6
  // address in square brackets, a percent-encoded opaque host, or "" for the empty host.
  std::string text;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default port
  bool has_opaque_path = false;
  std::vector<std::string> path;  // the segments; an opaque path is its one element
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;

  // The whole link re-serialised.
  std::string href() const;
  // The getters of the browser's URL object: "https:", "host:port", "?a=b", "#frag", ...
  std::string origin() const;
  std::string protocol() const;
  std::string host_and_port() const;
  std::string hostname() const;
  std::string port_text() const;
  std::string pathname() const;
  std::string search() const;
  std::string hash() const;

  // The query decoded as application/x-www-form-urlencoded name-value pairs, in order.
  QueryPairs query_pairs() const;
};

// Parses a link (UTF-8) against an optional base. Empty when the URL Standard's parser fails.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);
std::optional<Url> parse(std::string_view input, std::string_view base);

// The serialised origin of a link or of an Origin header's value: "scheme://host[:port]" for http, https,
// ws, wss and ftp (lower case, the scheme's default port left out, an IPv6 address in brackets), and "null"
// for an opaque origin and for text that is no URL. Two texts name the same origin exactly when these agree.
std::string origin_of(std::string_view text);

// application/x-www-form-urlencoded parsing: split on "&", skip empty parts, split each at the
// first "=", turn "+" into a space, percent-decode, and decode as UTF-8 with replacement.
QueryPairs parse_query_pairs(std::string_view query);

// The default port of a special scheme ("http" 80, "https" 443, "ws" 80, "wss" 443, "ftp" 21).
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace plenatrix::url

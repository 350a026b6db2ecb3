// Serialisation of a parsed link: href, origin and the component getters, and the special schemes.
#include <array>

#include "core/url/url.h"

namespace plenatrix::url {
namespace {

// Writes a parsed link back out as text and derives its origin and single components from the
// stored fields. href and the getters join those fields as they stand, without encoding anything.
// The table of special schemes answers both whether a scheme is special and which port it uses by
// default.
struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes{{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return true;
  }
  return false;
}

// Empty both for an unknown scheme and for "file", which is special but has no port;
// is_special_scheme tells the two apart.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  for (const auto& s : kSpecialSchemes) {
    if (s.name == scheme) return s.port;
  }
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host->text;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "web+demo:/.//not-a-host/" from reading back as a host.
    out += "/.";
  }
  out += pathname();
  // A query that is present but empty keeps its "?" here, whereas search() returns nothing for it.
  // The fragment and hash() differ in the same way.
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    // The path of a blob link is itself a link, whose origin is used. The recursion stops after
    // one step because only http and https are let through.
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    return scheme + "://" + host_and_port();
  }
  return "null";
}

std::string origin_of(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed) return "null";
  return parsed->origin();
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const {
  if (!host) return {};
  if (!port) return host->text;
  return host->text + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host ? host->text : std::string(); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const {
  // An opaque path is held as a single element and gets no leading slash.
  if (has_opaque_path) return path.empty() ? std::string() : path[0];
  std::string out;
  for (const auto& segment : path) {
    // The slash goes before each segment, so "a" followed by an empty segment gives "/a/" and an
    // empty list gives an empty text.
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::search() const { return query && !query->empty() ? std::string("?").append(*query) : std::string(); }

std::string Url::hash() const {
  return fragment && !fragment->empty() ? std::string("#").append(*fragment) : std::string();
}

QueryPairs Url::query_pairs() const { return query ? parse_query_pairs(*query) : QueryPairs{}; }

}  // namespace plenatrix::url

// The host parser of the URL Standard: domains (through UTS #46), IPv4, IPv6 and opaque hosts.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace plenatrix::url {

// Parses a host; `is_opaque` is true for links whose scheme is not special. Empty when the
// standard's host parser fails.
std::optional<Host> parse_host(std::u32string_view input, bool is_opaque);

// The standard's "domain to ASCII" (not strict): UTS #46 ToASCII with the standard's flags,
// failing on an empty result or a forbidden domain code point.
std::optional<std::string> domain_to_ascii(std::string_view domain_utf8);

std::optional<std::uint32_t> parse_ipv4(std::u32string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input);
std::string serialize_ipv4(std::uint32_t address);
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address);  // without brackets

// True when the last label of a domain is a number (decimal, or "0x" with hex digits).
bool ends_in_a_number(std::u32string_view input);

}  // namespace plenatrix::url

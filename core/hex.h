// Bytes as lower-case hexadecimal text and back: tokens, salts and digests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plenatrix {

// Two lower-case hex digits per byte.
std::string to_hex(std::string_view bytes);
std::string to_hex(const unsigned char* bytes, std::size_t size);

// The bytes of an even-length hex text (either case); nullopt for any other character or an odd length.
std::optional<std::vector<unsigned char>> from_hex(std::string_view text);

// True when `text` is hex digits only (either case), of any length.
bool is_hex(std::string_view text);

}  // namespace plenatrix

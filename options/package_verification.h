// Checks on downloaded bytes before anything is made of them: SHA-256 digests and Ed25519 signatures.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace plenatrix {

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// True when `text` is 64 hex digits (either case).
bool is_sha256_hex(std::string_view text);

// Verifies a detached Ed25519 signature (64 raw bytes) of `message` with a public key given as
// 64 hex digits (the raw 32-byte key). Fails with a short reason.
Status verify_ed25519(std::string_view message, std::string_view signature, std::string_view public_key_hex);

}  // namespace plenatrix

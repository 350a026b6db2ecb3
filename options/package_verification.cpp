// SHA-256 and Ed25519 verification through OpenSSL's EVP interface.
#include "options/package_verification.h"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/hex.h"

namespace plenatrix {
std::string sha256_hex(std::string_view bytes) {
  // The buffer has room for OpenSSL's largest digest; SHA-256 sets `length` to 32, which gives 64
  // hex characters.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return to_hex(digest, length);
}

// Upper case passes here but sha256_hex returns lower case, so a caller must lower-case the text
// before comparing the two.
bool is_sha256_hex(std::string_view text) { return text.size() == 64 && is_hex(text); }

Status verify_ed25519(std::string_view message, std::string_view signature, std::string_view public_key_hex) {
  auto key = from_hex(public_key_hex);
  if (!key || key->size() != 32) return fail("the publisher key is not 64 hex digits");
  if (signature.size() != 64) return fail("the signature is not 64 bytes long");
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  if (!pkey) return fail("the publisher key is not a valid Ed25519 key");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest argument is null because Ed25519 does its own hashing; it also takes the message in
  // one call, not in pieces.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
    return fail("the signature check could not be set up");
  int verdict = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // OpenSSL returns 1 for a match, and 0 or a negative value otherwise, so a plain truth test
  // would let errors through.
  if (verdict != 1) return fail("the signature does not match the publisher key");
  return Done{};
}

}  // namespace plenatrix

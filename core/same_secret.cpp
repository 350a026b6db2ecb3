// Constant-time comparison of secrets, through OpenSSL.
#include "core/same_secret.h"

#include <openssl/crypto.h>

namespace plenatrix {

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace plenatrix

// SHA-256 through OpenSSL EVP, the same library the client hashes with.
#include "support/content_hash.h"

#include <openssl/evp.h>

#include <cstdint>
#include <span>

#include "ground/hex.h"

namespace vostal::testing {

std::string sha_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, length));
}

}  // namespace vostal::testing

// Proof keys for the sign-in (RFC 7636) and the text forms they travel in.
#include "auth/pkce.h"

#include <openssl/sha.h>

#include "ground/hex.h"
#include "platform/random.h"

namespace vostal {

namespace {

// 32 random bytes make a 43-character verifier: ten whole groups of three give 40 characters, and
// the last 2 bytes give 3 more.
constexpr std::size_t verifier_bytes = 32;
// 12 random bytes become 24 lowercase hex digits of state.
constexpr std::size_t state_bytes = 12;

}  // namespace

std::string base64url(std::span<const std::uint8_t> bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Room for the unpadded length: 32 bytes give (32*4+2)/3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(alphabet[(group >> shift) & 0x3F]);
  }
  std::size_t left = bytes.size() - i;
  // One leftover byte gives 2 characters and two give 3; no '=' is added.
  if (left > 0) {
    std::uint32_t group = bytes[i] << 16;
    if (left == 2) group |= bytes[i + 1] << 8;
    out.push_back(alphabet[(group >> 18) & 0x3F]);
    out.push_back(alphabet[(group >> 12) & 0x3F]);
    if (left == 2) out.push_back(alphabet[(group >> 6) & 0x3F]);
  }
  return out;
}

std::string s256_challenge(std::string_view verifier) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  // The digest is of the verifier's text as sent, not of the random bytes behind it.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64url(digest);
}

ProofKeys make_proof_keys() {
  ProofKeys keys;
  keys.verifier = base64url(random_bytes(verifier_bytes));
  keys.challenge = s256_challenge(keys.verifier);
  keys.state = hex_lower(std::span<const std::uint8_t>(random_bytes(state_bytes)));
  return keys;
}

}  // namespace vostal

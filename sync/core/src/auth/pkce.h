// The encodings of the sign-in's proof keys: base64url, and the PKCE verifier,
// S256 challenge and state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vostal {

// RFC 4648 section 5, without '=' padding.
std::string base64url(std::span<const std::uint8_t> bytes);

// base64url of the SHA-256 digest of the verifier's characters.
std::string s256_challenge(std::string_view verifier);

struct ProofKeys {
  std::string verifier;   // 43 characters
  std::string challenge;  // 43 characters
  std::string state;      // 24 lowercase hex digits
};

// Fresh keys from the system's random numbers.
ProofKeys make_proof_keys();

}  // namespace vostal

// Digests the fake drive needs: content shas and the PKCE S256 check.
#pragma once

#include <string>
#include <string_view>

namespace vostal::fake {

std::string sha256_hex(std::string_view bytes);
std::string sha256_base64url(std::string_view bytes);  // unpadded, as PKCE S256 wants
std::string random_token(std::size_t bytes);           // lowercase hex of random bytes
bool is_sha_hex(std::string_view text);                // 64 lowercase hex digits

}  // namespace vostal::fake

// SHA-256 through OpenSSL EVP, base64url and random tokens for the fake drive.
#include "fake_drive/hashing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vostal::fake {
namespace {

std::array<unsigned char, 32> sha256(std::string_view bytes) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  // Failure aborts the process instead of returning, so every caller gets a full 32-byte digest.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    std::fputs("fake drive: SHA-256 failed\n", stderr);
    std::abort();
  }
  return digest;
}

std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high nibble comes first, in lowercase, which is the form is_sha_hex accepts.
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xf];
  }
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  auto digest = sha256(bytes);
  return hex(digest.data(), digest.size());
}

std::string sha256_base64url(std::string_view bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto digest = sha256(bytes);
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  // Bits are queued in `buffer` and emitted 6 at a time. The 256 bits of a digest give 42 full
  // characters with 4 bits left over.
  for (unsigned char byte : digest) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += alphabet[(buffer >> bits) & 0x3f];
    }
  }
  // The leftover bits are shifted up to fill a 6-bit group (4 bits plus 2 zero bits), making 43
  // characters with no '=' padding.
  if (bits > 0) out += alphabet[(buffer << (6 - bits)) & 0x3f];
  return out;
}

std::string random_token(std::size_t bytes) {
  std::string raw(bytes, '\0');
  // The text returned holds twice `bytes` characters, since each byte becomes two hex digits.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes)) != 1) {
    std::fputs("fake drive: the system gave no random numbers\n", stderr);
    std::abort();
  }
  return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

bool is_sha_hex(std::string_view text) {
  // Uppercase digits are refused, so only text in hex()'s own form passes.
  if (text.size() != 64) return false;
  for (char c : text) {
    bool digit = c >= '0' && c <= '9';
    bool letter = c >= 'a' && c <= 'f';
    if (!digit && !letter) return false;
  }
  return true;
}

}  // namespace vostal::fake

// Hexadecimal text of bytes, and content hashes written in it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vostal {

// Two lowercase hexadecimal digits per byte, high half first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
std::string hex_lower(std::string_view bytes);

// The value of one hexadecimal digit of either case; -1 for anything else.
int hex_digit_value(char c);

// The bytes of hexadecimal text, two digits of either case per byte; none for an odd length
// or anything but hexadecimal digits.
std::optional<std::string> hex_decode(std::string_view text);

// A SHA-256 as the drive writes it: 64 lower-case hexadecimal digits, nothing else.
bool is_content_hash(std::string_view sha);

}  // namespace vostal

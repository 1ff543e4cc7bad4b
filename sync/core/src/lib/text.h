// Unicode text helpers shared by the skip rules, the scan and the name checks:
// NFC, the full lower-case mapping, White_Space trimming and UTF-8 checks (ICU, root locale).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vostal {

// True when every byte is below 0x80; the helpers below short-cut such text.
bool is_ascii(std::string_view s);

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);

// The length of the well-formed UTF-8 sequence starting at s[i] (i < s.size()), or 0 when
// there is none.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD (one per maximal subpart).
std::string to_valid_utf8(std::string_view s);

// Unicode normalization form C. Ill-formed input is made valid first (U+FFFD).
std::string to_nfc(std::string_view s);

// True when the text is valid UTF-8 already in normalization form C.
bool is_nfc(std::string_view s);

// The full lower-case mapping of the root locale: U+0130 becomes "i" + U+0307,
// and a capital sigma at the end of a word becomes the final sigma.
std::string to_lower(std::string_view s);

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The text without White_Space code points at either end.
std::string trim_white_space(std::string_view s);

}  // namespace vostal

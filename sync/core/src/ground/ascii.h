// ASCII-only text tests for protocol words (header names, schemes), where Unicode rules do not apply.
#pragma once

#include <cstddef>
#include <string_view>

namespace vostal {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `text` begins with `prefix`, ASCII letters compared without regard to case.
constexpr bool starts_with_no_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace vostal

// Hexadecimal text: digits of either case, decoding whole texts, and the content-hash test
// that guards download names and drive answers.
#include "ground/hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vostal {
namespace {

TEST(Hex, DecodesDigitsOfEitherCase) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},    {"00ff10", std::string("\x00\xff\x10", 3)}, {"ABcd", std::string("\xab\xcd", 2)},
      {"abc", std::nullopt},   // odd length
      {"0g", std::nullopt},    // no hex digit
      {" 0a", std::nullopt},   // nothing is trimmed
      {"0x1f", std::nullopt},  // no prefix
  };
  for (const auto& c : cases) EXPECT_EQ(hex_decode(c.text), c.bytes) << c.text;
}

TEST(Hex, DecodingUndoesLowerHex) {
  const std::string bytes("\x00\x01\x7f\x80\xfe\xff", 6);
  EXPECT_EQ(hex_decode(hex_lower(bytes)), bytes);
}

TEST(Hex, ContentHashIsSixtyFourLowerCaseDigits) {
  const std::string good(64, 'a');
  struct Case {
    std::string text;
    bool is_hash;
  };
  const Case cases[] = {
      {good, true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(64, 'A'), false},  // the drive writes lower case only
      {std::string(63, 'a') + "g", false},
      {"../" + std::string(61, 'a'), false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_content_hash(c.text), c.is_hash) << c.text;
}

}  // namespace
}  // namespace vostal

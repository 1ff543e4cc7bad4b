// Unicode text helpers: NFC, full lower-case mapping, White_Space trimming, UTF-8 checks.
#include "lib/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vostal {
namespace {

TEST(Text, NfcComposesAndLeavesComposedTextAlone) {
  const std::string decomposed = "Cafe\u0301";  // e + combining acute
  const std::string composed = "Caf\u00e9";
  EXPECT_EQ(to_nfc(decomposed), composed);
  EXPECT_EQ(to_nfc(composed), composed);
  EXPECT_EQ(to_nfc("plain ascii"), "plain ascii");
  EXPECT_FALSE(is_nfc(decomposed));
  EXPECT_TRUE(is_nfc(composed));
  EXPECT_TRUE(is_nfc(""));
  EXPECT_FALSE(is_nfc("\xff"));  // not even UTF-8
  // Hangul jamo compose into one syllable.
  EXPECT_EQ(to_nfc("\u1100\u1161"), "\uac00");
}

TEST(Text, LowerCaseUsesTheFullRootMapping) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Node_Modules", "node_modules"},
      {"\u0130", "i\u0307"},                                     // dotted capital I becomes two code points
      {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // ΟΔΟΣ -> οδος with final sigma
      {"\u03a3\u039f", "\u03c3\u03bf"},                          // a sigma that does not end a word
      {"I", "i"},                                                // root locale: no Turkish dotless i
      {"\u00c9T\u00c9", "\u00e9t\u00e9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out) << c.in;
}

TEST(Text, TrimsExactlyTheWhiteSpaceProperty) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Desk \t\n", "Desk"},
      {"\u00a0Desk\u3000", "Desk"},              // no-break space and ideographic space trim
      {"\u2003a b\u2028", "a b"},                // em space, line separator
      {"\u200bDesk\ufeff", "\u200bDesk\ufeff"},  // zero width space and BOM are not white space
      {"\u0085x\u0085", "x"},                    // next line
      {" \u00a0 ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Text, Utf8ValidityAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"abc", true, "abc"},
      {"\u00e9\U0001F600", true, "\u00e9\U0001F600"},
      {"a\xff"
       "b",
       false,
       "a\ufffd"
       "b"},
      {"\xc3", false, "\ufffd"},                                // cut short
      {"\xc0\xaf", false, "\ufffd\ufffd"},                      // overlong '/'
      {"\xed\xa0\x80", false, "\ufffd\ufffd\ufffd"},            // a surrogate
      {"\xf4\x90\x80\x80", false, "\ufffd\ufffd\ufffd\ufffd"},  // past U+10FFFF
      {"\xe2\x82"
       "x",
       false,
       "\ufffd"
       "x"},  // one U+FFFD for a maximal subpart
      {"\xe0\xa0\x80\xed\x9f\xbf\xef\xbf\xbf", true, "\xe0\xa0\x80\xed\x9f\xbf\xef\xbf\xbf"},  // U+0800, U+D7FF, U+FFFF
      {"\xf4\x8f\xbf\xbf", true, "\xf4\x8f\xbf\xbf"},                                          // U+10FFFF, the last
      {"\xf0\x8f\xbf\xbf", false, "\ufffd\ufffd\ufffd\ufffd"},                                 // overlong in four bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(to_valid_utf8(c.in), c.repaired) << c.in;
  }
  EXPECT_EQ(to_nfc("e\xff\u0301"), "e\ufffd\u0301");
}

}  // namespace
}  // namespace vostal

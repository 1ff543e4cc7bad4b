// Case-insensitive ASCII prefixes, as header names and schemes are compared.
#include "ground/ascii.h"

#include <gtest/gtest.h>

namespace vostal {
namespace {

TEST(StartsWithNoCase, AsciiLettersMatchInEitherCase) {
  EXPECT_TRUE(starts_with_no_case("Content-Range: bytes 0-1/2", "content-range:"));
  EXPECT_TRUE(starts_with_no_case("HTTPS://x", "https://"));
  EXPECT_TRUE(starts_with_no_case("http/1.1 200", "HTTP/"));
  EXPECT_TRUE(starts_with_no_case("anything", ""));
  EXPECT_FALSE(starts_with_no_case("http", "http://"));
  EXPECT_FALSE(starts_with_no_case("ftp://x", "http://"));
  // Only ASCII letters fold: other bytes must be equal.
  EXPECT_FALSE(starts_with_no_case("\xc3\x89", "\xc3\xa9"));
}

}  // namespace
}  // namespace vostal

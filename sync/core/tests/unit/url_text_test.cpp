// Percent-encoding: what stays as it is, what is escaped, and the extra kept characters of a path.
#include "ground/url_text.h"

#include <gtest/gtest.h>

namespace vostal {
namespace {

TEST(PercentEncode, UnreservedStayEverythingElseUpperCaseHex) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode(std::string_view("\0 /%\xff", 5)), "%00%20%2F%25%FF");
  EXPECT_EQ(percent_encode(""), "");
}

TEST(PercentEncode, KeptCharactersStayAsTheyAre) {
  EXPECT_EQ(percent_encode("/home/jü/a b", "/"), "/home/j%C3%BC/a%20b");
  EXPECT_EQ(percent_encode("a/b:c", "/:"), "a/b:c");
}

}  // namespace
}  // namespace vostal

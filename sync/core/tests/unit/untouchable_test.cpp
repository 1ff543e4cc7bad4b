// Untouchable paths: a path is untouchable when it or a folder above it is, and an
// unreadable root makes every path so.
#include "engine/untouchable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vostal {
namespace {

TEST(UntouchablePathsTest, APathIsCoveredByItselfAndTheFoldersAboveIt) {
  struct Case {
    std::vector<std::string> untouchable;
    std::string path;
    bool covered;
  };
  const Case cases[] = {
      {{}, "a", false},
      {{}, "", false},
      {{""}, "a/b/c", true},  // the root could not be read
      {{""}, "", true},
      {{"a"}, "a", true},
      {{"a"}, "a/b/c", true},
      {{"a/b"}, "a", false},  // a folder above is not covered by what lies inside it
      {{"a/b"}, "a/b/c", true},
      {{"a"}, "ab", false},  // a name that only begins the same
      {{"a"}, "ab/c", false},
      {{"a b"}, "a", false},
      {{"x", "a/b/c"}, "a/b/c/d.txt", true},
      {{"x", "a/b/c"}, "a/b/cd.txt", false},
      {{"docs"}, "Docs", false},  // letter case counts
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UntouchablePaths(c.untouchable).covers(c.path), c.covered)
        << ::testing::PrintToString(c.untouchable) << " " << c.path;
  }
}

}  // namespace
}  // namespace vostal

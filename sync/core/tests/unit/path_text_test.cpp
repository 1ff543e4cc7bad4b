// Paths compared as text: whether a path lies in a folder, and the same folder written two ways.
#include "ground/path_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vostal {
namespace {

// One table for both forms: they decide alike.
TEST(PathLiesIn, TheFolderItselfOrBelowItNameByName) {
  struct Case {
    std::string path, folder;
    bool lies_in;
  } cases[] = {
      // Equal paths, and below.
      {"/data", "/data", true},
      {"/data/photos", "/data", true},
      {"a", "a", true},
      {"a/b", "a", true},
      {"a", "a/b", false},
      // A prefix that is not a whole name.
      {"a/bc", "a/b", false},
      {"/dataX", "/data", false},
      {"docs2", "docs", false},
      {"ab", "a", false},
      // Letter case counts.
      {"/Data/photos", "/data", false},
      {"Docs/a", "docs", false},
      // Trailing and repeated separators.
      {"a/b/", "a/b", true},
      {"a/b", "a/b/", true},
      {"/data//photos/", "/data/", true},
      {"a/bc/", "a/b/", false},
      // ".".
      {"./data/a", "data", true},
      {"/data/./photos", "/data/.", true},
      {"a", ".", true},
      {".", ".", true},
      {".", "a", false},
      // "..": lexical, after taking back the name before it.
      {"/data/../x", "/data", false},
      {"/x/../data", "/data", true},
      {"/data/photos/..", "/data", true},
      {"/data/photos/..", "/data/photos", false},
      {"a/../../b", "a", false},
      {"../x", ".", false},
      {"../x", "..", true},
      {"../../x", "..", false},
      {"/../data", "/data", true},  // the root's ".." is the root
      // Absolute and relative never meet.
      {"data/photos", "/data", false},
      {"/data", "data", false},
      {"/data", ".", false},
      // The root holds every absolute path.
      {"/anything", "/", true},
      {"/", "/", true},
      // The empty text names nothing.
      {"a", "", false},
      {"", "", false},
      {"", "a", false},
      {"", ".", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_lies_in(c.path, c.folder), c.lies_in) << '"' << c.path << "\" in \"" << c.folder << '"';
    EXPECT_EQ(drive_path_lies_in(c.path, c.folder), c.lies_in) << '"' << c.path << "\" in \"" << c.folder << '"';
  }
}

TEST(SameFolder, EqualNameByName) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"/a/b", "/a/b", true}, {"/a/b/", "/a/./b", true}, {"/a/x/../b", "/a/b", true},
      {"a//b", "a/b", true},  {"/a/b", "/a/bc", false},  {"/a/b", "/a", false},
      {"/a", "a", false},     {"/A", "/a", false},       {"", ".", true},
  };
  for (const auto& c : cases) EXPECT_EQ(same_folder(c.a, c.b), c.same) << '"' << c.a << "\" and \"" << c.b << '"';
}

}  // namespace
}  // namespace vostal

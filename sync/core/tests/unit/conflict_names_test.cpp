// Labels and names of kept copies: the three languages, the split of a name, the 250-byte
// cut at a character boundary and the search for a free candidate.
#include "engine/conflict_names.h"

#include <gtest/gtest.h>

#include <set>

#include "lib/text.h"

namespace vostal {
namespace {

TEST(CopyLabelTest, LanguagesAndDevices) {
  struct Case {
    const char* lang;
    const char* device;
    int month;
    int day;
    const char* label;
  };
  const Case cases[] = {
      {"en", "Office PC", 3, 5, "from Office PC, Mar 5"},
      {"es", "Office PC", 3, 5, "de Office PC, 5 mar"},
      {"ko", "Office PC", 3, 5, "Office PC에서, 3월 5일"},
      {"", "Office PC", 12, 31, "from Office PC, Dec 31"},
      {"ko-KR", "Office PC", 1, 9, "from Office PC, Jan 9"},  // only the exact code counts
      {"ES", "x", 8, 1, "from x, Aug 1"},
      {"es", "x", 8, 1, "de x, 1 ago"},
      {"en", "  PC:1\tlab\n ", 11, 20, "from PC 1 lab, Nov 20"},  // cleaned, then trimmed
      {"en", "PC/1", 6, 2, "from PC 1, Jun 2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy_label(c.lang, c.device, c.month, c.day), c.label) << c.lang << " " << c.device;
  }
}

TEST(CopyNameTest, SplitAndCandidates) {
  struct Case {
    const char* path;
    int n;
    const char* candidate;
  };
  const Case cases[] = {
      {"docs/report.pdf", 1, "docs/report (L).pdf"},
      {"docs/report.pdf", 2, "docs/report (L 2).pdf"},
      {"README", 1, "README (L)"},
      {"archive.tar.gz", 1, "archive.tar (L).gz"},
      {".profile", 1, ".profile (L)"},
      {"a.b/notes", 1, "a.b/notes (L)"},  // the extension comes from the last part only
      {"x/y/z.", 3, "x/y/z (L 3)."},
  };
  for (const Case& c : cases) EXPECT_EQ(copy_candidate(split_copy_name(c.path), "L", c.n), c.candidate) << c.path;
}

TEST(CopyNameTest, LongStemIsCutAtACharacterBoundaryToFit250Bytes) {
  // 300 bytes of a three-byte character ("가"), so most cuts fall inside a character.
  std::string stem;
  while (stem.size() < 300) stem += "\xEA\xB0\x80";
  for (const char* label : {"from Office PC, Mar 5", "Office PC에서, 3월 5일", "a"}) {
    for (int n : {1, 2, 999}) {
      std::string name = copy_candidate(split_copy_name("dir/" + stem + ".txt"), label, n);
      ASSERT_EQ(name.substr(0, 4), "dir/");
      name = name.substr(4);
      EXPECT_LE(name.size(), 250u);
      EXPECT_GT(name.size(), 247u);  // nothing more than a partial character was dropped
      EXPECT_TRUE(is_valid_utf8(name)) << name;
    }
  }
}

TEST(CopyNameTest, AnOverlongLabelLeavesNoStem) {
  std::string label(260, 'x');
  EXPECT_EQ(copy_candidate(split_copy_name("d/abc.txt"), label, 1), "d/ (" + label + ").txt");
}

TEST(CopyNameTest, FirstFreeCandidateOrNone) {
  std::set<std::string> held = {"a (L).txt", "a (L 2).txt"};
  auto taken = [&](const std::string& p) -> Result<bool> { return held.contains(p); };
  EXPECT_EQ(free_copy_path("a.txt", "L", taken).value(), "a (L 3).txt");

  int asked = 0;
  auto all = [&](const std::string&) -> Result<bool> {
    ++asked;
    return true;
  };
  auto none = free_copy_path("a.txt", "L", all);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  EXPECT_EQ(asked, 999);
  EXPECT_EQ(no_free_copy_name("d/a.txt").text, "No free name beside d/a.txt for the second copy.");
  EXPECT_EQ(no_free_copy_name("d/a.txt").kind, ErrorKind::Message);

  auto broken = [](const std::string&) -> Result<bool> { return fail(SyncError::db("locked")); };
  auto failed = free_copy_path("a.txt", "L", broken);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Db);
}

}  // namespace
}  // namespace vostal

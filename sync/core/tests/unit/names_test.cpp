// Which drive names can be created here (what the disk holds, letter-case clashes) and clean_name.
#include "engine/names.h"

#include <gtest/gtest.h>

namespace vostal {
namespace {

const std::string kCantUse = "This name can't be used on this computer.";

struct NameCase {
  const char* path;
  bool usable;
};

// Only what a Linux file system cannot hold is refused, and the names this system never
// syncs; names that only Windows refuses are used as they are.
TEST(CheckNameHere, LinuxHoldsEveryNameButSlashNulAndOverlongOnes) {
  const std::string longest(255, 'n');
  const NameCase cases[] = {
      // refused on Windows only: reserved device names, its forbidden characters, a trailing
      // blank or dot, also as folder parts
      {"CON", true},
      {"a/con.txt", true},
      {"nul .log", true},
      {"LPT1", true},
      {"con/x.txt", true},
      {"a<b>c", true},
      {"a:b", true},
      {"a\"b", true},
      {"a|b?c*", true},
      {"x?/y.txt", true},
      {"notes.", true},
      {"trailing space.txt ", true},
      {" leading space.txt", true},
      {"x./y", true},
      {"x /y", true},
      // ordinary names
      {"résumé.txt", true},
      {"日本/写真.jpg", true},
      {"a b/c d.txt", true},
      {"a.b.c", true},
      // what no Linux disk holds: "/" inside a name (an empty part), NUL, over 255 bytes
      {"", false},
      {"a//b", false},
      {"a/", false},
      {"/a", false},
      // the names this system never syncs (is_valid_path)
      {".profile", false},
      {"a\\b", false},
      {"a\tb", false},
      {"Thumbs.db", false},
      {"~$draft.docx", false},
  };
  for (const auto& c : cases) {
    auto answer = check_name_here(false, c.path, {}, {});
    if (c.usable) {
      EXPECT_FALSE(answer) << "'" << c.path << "' refused: " << *answer;
    } else {
      EXPECT_EQ(answer, kCantUse) << "'" << c.path << "'";
    }
  }
  EXPECT_EQ(check_name_here(false, std::string("a\0b", 3), {}, {}), kCantUse);
  EXPECT_EQ(check_name_here(false, "dir/" + longest, {}, {}), std::nullopt);
  EXPECT_EQ(check_name_here(false, "dir/" + longest + "x", {}, {}), kCantUse);
  EXPECT_EQ(check_name_here(false, longest + "x/a.txt", {}, {}), kCantUse);
}

TEST(CheckNameHere, LetterCaseClashesWhenFolding) {
  const CaseMap files = {{"docs/plan.txt", "Docs/Plan.txt"}, {"été.txt", "Été.txt"}};
  const CaseMap folders = {{"photos", "Photos"}, {"photos/é", "Photos/É"}, {"docs", "Docs"}};
  const std::string file_clash =
      "A file here has the same name in other capitals (Docs/Plan.txt). This computer can't hold both.";
  struct FoldCase {
    const char* path;
    std::optional<std::string> folded;  // the answer with fold on; fold off always accepts
  } cases[] = {
      {"docs/plan.txt", file_clash},
      {"Docs/Plan.txt", std::nullopt},
      {"Docs/PLAN.TXT", file_clash},
      {"photos/a.jpg", "A folder here has the same name in other capitals (Photos). This computer can't hold both."},
      {"Photos/é/b.jpg",
       "A folder here has the same name in other capitals (Photos/É). This computer can't hold both."},
      {"Photos/É/b.jpg", std::nullopt},
      // the shortest clashing parent is named first
      {"PHOTOS/é/c.jpg", "A folder here has the same name in other capitals (Photos). This computer can't hold both."},
      {"ÉTÉ.txt", "A file here has the same name in other capitals (Été.txt). This computer can't hold both."},
      {"other.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_name_here(true, c.path, files, folders), c.folded) << c.path;
    EXPECT_EQ(check_name_here(false, c.path, files, folders), std::nullopt) << c.path;
  }
  // A name that cannot be used at all is refused before the clash test.
  EXPECT_EQ(check_name_here(true, "photos/.hidden", files, folders), kCantUse);
  // A Windows-only rule is no refusal here, folded or not.
  EXPECT_EQ(check_name_here(true, "Photos/con", files, folders), std::nullopt);
  // Empty maps never refuse.
  EXPECT_EQ(check_name_here(true, "docs/plan.txt", {}, {}), std::nullopt);
}

TEST(CleanName, ReplacesSeparatorsForbiddenCharactersAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"PC/1", "PC 1"},
      {"a\\b:c*d?e\"f<g>h|i", "a b c d e f g h i"},
      {"tab\there\nline\r", "tab here line "},
      {"two  spaces", "two  spaces"},
      {"Ноутбук 東京 ñ", "Ноутбук 東京 ñ"},
      {std::string("nul\0x", 5), "nul x"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(clean_name(in), out) << in;
}

}  // namespace
}  // namespace vostal

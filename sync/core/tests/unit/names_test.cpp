// Which drive names can be created here (Windows rules, letter-case clashes) and clean_name.
#include "engine/names.h"

#include <gtest/gtest.h>

namespace vostal {
namespace {

const std::string kCantUse = "This name can't be used on this computer.";

struct NameCase {
  const char* path;
  bool usable;
};

TEST(CheckNameHere, WindowsRulesWithoutFolding) {
  const NameCase cases[] = {
      // reserved device names, with extensions, trailing blanks and in folders
      {"CON", false},
      {"a/CON", false},
      {"a/con.txt", false},
      {"Aux.txt", false},
      {"nul .log", false},
      {"prn", false},
      {"com7.tar.gz", false},
      {"LPT1", false},
      {"lpt9.doc", false},
      {"con/x.txt", false},
      {"con\u3000.txt", false},  // an ideographic space is white space too
      {"con\u00a0", false},      // so is a no-break space
      {"a/CONS.txt", true},
      {"a/icon.txt", true},
      {"LPT0", true},
      {"COM0", true},
      {"COM10", true},
      {"LPT", true},
      {"console", true},
      {"com\u00b9", true},
      {"xcon", true},
      {"con_x.txt", true},
      // each forbidden character, in a file and in a folder part
      {"a<b", false},
      {"a>b", false},
      {"a:b", false},
      {"a\"b", false},
      {"a|b", false},
      {"a?b", false},
      {"a*b", false},
      {"x?/y.txt", false},
      {"x/y*.txt", false},
      // a trailing dot or space, also as a folder part
      {"notes.", false},
      {"notes ", false},
      {"x./y", false},
      {"x /y", false},
      {"notes. txt", true},
      {"notes\u3000", true},  // only the space itself is refused at the end
      // what is_valid_path refuses
      {"", false},
      {".profile", false},
      {"a//b", false},
      {"a/", false},
      {"/a", false},
      {"a\\b", false},
      {"a\tb", false},
      {"Thumbs.db", false},
      // ordinary names
      {"résumé.txt", true},
      {"日本/写真.jpg", true},
      {"a b/c d.txt", true},
      {"a.b.c", true},
  };
  for (const auto& c : cases) {
    auto answer = check_name_here(false, c.path, {}, {});
    if (c.usable) {
      EXPECT_FALSE(answer) << "'" << c.path << "' refused: " << *answer;
    } else {
      EXPECT_EQ(answer, kCantUse) << "'" << c.path << "'";
    }
  }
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
  // Windows rules come before the clash test.
  EXPECT_EQ(check_name_here(true, "photos/con", files, folders), kCantUse);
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

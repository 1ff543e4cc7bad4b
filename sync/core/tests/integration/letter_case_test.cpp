// Two computers whose disks disagree on letter case: the desk's ignores it, as Windows
// and macOS do by default, the laptop's tells "Doc.txt" from "doc.txt". Names that
// differ only in capitals must never overwrite each other on the desk, and changes of
// capitals alone must arrive as renames.
#include <gtest/gtest.h>

#include <algorithm>

#include "support/two_computers.h"

namespace vostal::testing {
namespace {

bool noted(const Report& report, const std::string& path, const std::string& text) {
  return std::find(report.odd.begin(), report.odd.end(), PathNote{path, text}) != report.odd.end();
}

TEST(LetterCaseTest, DocAndDocInOtherCapitalsAreBothKept) {
  const std::string cannot_hold_both =
      "A file here has the same name in other capitals (Doc.txt). This computer can't hold both.";
  for (const bool desk_first : {true, false}) {
    SCOPED_TRACE(desk_first ? "the desk's file reaches the drive first" : "the laptop's file reaches the drive first");
    TwoComputers pc(std::nullopt, LetterCase::Folded);
    pc.a.write("Doc.txt", "from the desk");
    pc.b.write("doc.txt", "from the laptop");
    if (!desk_first) {
      ASSERT_TRUE(pc.settle(pc.b));
    }
    pc.sync_all();
    EXPECT_TRUE(pc.a.session().fold) << "the desk found that its disk folds letter case";
    EXPECT_FALSE(pc.b.session().fold);

    // The desk keeps its own file and says why the laptop's cannot come; both are in
    // the drive and on the laptop.
    const Tree both{{"Doc.txt", "from the desk"}, {"doc.txt", "from the laptop"}};
    EXPECT_EQ(pc.a.tree(), (Tree{{"Doc.txt", "from the desk"}}));
    EXPECT_EQ(pc.b.tree(), both);
    EXPECT_EQ(pc.drive_tree(), both);
    ASSERT_FALSE(pc.a.reports.empty());
    EXPECT_TRUE(noted(pc.a.reports.back(), "doc.txt", cannot_hold_both));
    pc.expect_nothing_lost();
  }
}

TEST(LetterCaseTest, ChangesOfCapitalsAloneArriveAsRenames) {
  TwoComputers pc(std::nullopt, LetterCase::Folded);
  pc.a.lay_out({{"notes.txt", "notes"}, {"Report.pdf", "report"}, {"docs/plan.md", "plan"}});
  pc.sync_all();

  pc.b.move("notes.txt", "Notes.txt");    // on the laptop: to arrive on the folding disk
  pc.a.move("Report.pdf", "REPORT.pdf");  // on the desk: made on the folding disk
  pc.sync_all();

  pc.expect_everywhere({{"Notes.txt", "notes"}, {"REPORT.pdf", "report"}, {"docs/plan.md", "plan"}});
  pc.expect_nothing_lost();
  EXPECT_TRUE(pc.a.trash_contents().empty());
  EXPECT_TRUE(pc.b.trash_contents().empty());
}

}  // namespace
}  // namespace vostal::testing

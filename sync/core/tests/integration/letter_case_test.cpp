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
  struct Case {
    std::string desk;    // made on the desk
    std::string laptop;  // made on the laptop, the same but for capitals
    std::string note;    // what the desk says of the laptop's
  };
  const Case cases[] = {
      {"Doc.txt", "doc.txt",
       "A file here has the same name in other capitals (Doc.txt). This computer can't hold both."},
      {"Docs/plan.txt", "docs/list.txt",
       "A folder here has the same name in other capitals (Docs). This computer can't hold both."},
  };
  for (const Case& c : cases) {
    for (const bool desk_first : {true, false}) {
      SCOPED_TRACE(c.desk + (desk_first ? ", the desk's reaches the drive first" : ", the laptop's reaches it first"));
      TwoComputers pc(std::nullopt, LetterCase::Folded);
      pc.a.write(c.desk, "from the desk");
      pc.b.write(c.laptop, "from the laptop");
      if (!desk_first) {
        ASSERT_TRUE(pc.settle(pc.b));
      }
      pc.sync_all();
      EXPECT_TRUE(pc.a.session().fold) << "the desk found that its disk folds letter case";
      EXPECT_FALSE(pc.b.session().fold);

      // The desk keeps its own and says why the laptop's cannot come; both are in the
      // drive and on the laptop.
      const Tree both{{c.desk, "from the desk"}, {c.laptop, "from the laptop"}};
      EXPECT_EQ(pc.a.tree(), (Tree{{c.desk, "from the desk"}}));
      EXPECT_EQ(pc.b.tree(), both);
      EXPECT_EQ(pc.drive_tree(), both);
      ASSERT_FALSE(pc.a.reports.empty());
      EXPECT_TRUE(noted(pc.a.reports.back(), c.laptop, c.note));
      pc.expect_nothing_lost();
    }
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

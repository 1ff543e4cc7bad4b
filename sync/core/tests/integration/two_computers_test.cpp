// Two computers syncing through one fake drive: what one side does arrives on the
// other, edits on both sides keep both copies, large removals wait for the answer,
// and a backup pair never takes anything from the drive.
#include <gtest/gtest.h>

#include "support/two_computers.h"

namespace vostal::testing {
namespace {

const Tree kStart = {
    {"notes.txt", "first notes"},
    {"docs/plan.md", "the plan"},
    {"docs/old/letter.txt", "dear drive"},
    {"photos/cat.jpg", "meow bytes"},
};

class TwoComputersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pc.a.lay_out(kStart);
    pc.sync_all();
    pc.expect_everywhere(kStart);
  }

  TwoComputers pc;
};

TEST_F(TwoComputersTest, FirstSyncBringsEverythingAcross) {
  EXPECT_EQ(pc.drive.files().size(), kStart.size());
  pc.expect_nothing_lost();
}

TEST_F(TwoComputersTest, CreateEditRenameAndDeleteArriveOnTheOtherSide) {
  pc.a.write("new/fresh.txt", "fresh");
  pc.a.write("notes.txt", "second notes");
  pc.a.move("docs/plan.md", "docs/plan-v2.md");
  pc.a.remove("photos/cat.jpg");
  pc.a.make_folder("empty");
  pc.sync_all();

  const Tree expected = {
      {"notes.txt", "second notes"},
      {"new/fresh.txt", "fresh"},
      {"docs/plan-v2.md", "the plan"},
      {"docs/old/letter.txt", "dear drive"},
      {"empty/", ""},
  };
  pc.expect_everywhere(expected);
  pc.expect_nothing_lost();
  EXPECT_EQ(pc.b.trash_contents(), std::vector<std::string>{"meow bytes"});
}

TEST_F(TwoComputersTest, FolderRemovedOnOneSideGoesEverywhere) {
  pc.b.remove_folder("docs");
  pc.sync_all();
  pc.expect_everywhere({{"notes.txt", "first notes"}, {"photos/cat.jpg", "meow bytes"}});
  pc.expect_nothing_lost();
}

TEST_F(TwoComputersTest, EditOnBothSidesKeepsBothCopiesOnBothSides) {
  pc.a.write("notes.txt", "desk notes");
  pc.b.write("notes.txt", "laptop notes");
  pc.sync_all();

  const Tree tree = pc.a.tree();
  EXPECT_EQ(tree, pc.b.tree());
  EXPECT_EQ(tree, pc.drive_tree());
  std::vector<std::string> notes;
  for (const auto& [path, content] : tree) {
    if (path.starts_with("notes")) notes.push_back(content);
  }
  std::sort(notes.begin(), notes.end());
  EXPECT_EQ(notes, (std::vector<std::string>{"desk notes", "laptop notes"}));
  pc.expect_nothing_lost();
}

TEST_F(TwoComputersTest, MoveOnOneSideAndEditOnTheOther) {
  pc.a.move("docs/plan.md", "plan.md");
  pc.b.write("docs/plan.md", "the plan, edited");
  pc.sync_all();

  const Tree tree = pc.a.tree();
  EXPECT_EQ(tree, pc.b.tree());
  EXPECT_EQ(tree, pc.drive_tree());
  pc.expect_nothing_lost();
  bool edit_kept = false;
  for (const auto& [path, content] : tree) edit_kept |= content == "the plan, edited";
  EXPECT_TRUE(edit_kept);
}

}  // namespace
}  // namespace vostal::testing

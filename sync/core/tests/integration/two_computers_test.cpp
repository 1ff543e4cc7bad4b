// Two computers syncing through one fake drive: what one side does arrives on the
// other, edits on both sides keep both copies, large removals wait for the answer,
// and a backup pair never takes anything from the drive.
#include "support/two_computers.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/hooked_file_system.h"

namespace vostal::testing {
namespace {

// Four files, two of them in nested folders; SetUp lays them out on computer a and syncs, so every
// test starts with the same tree on a, b and the drive.
const Tree kStart = {
    {"notes.txt", "first notes"},
    {"docs/plan.md", "the plan"},
    {"docs/old/letter.txt", "dear drive"},
    {"photos/cat.jpg", "meow bytes"},
};

class TwoComputersTest : public ::testing::Test {
 protected:
  // Order matters: a must sync before the drive and b can hold anything, and the check afterwards
  // is the baseline the tests compare against.
  void SetUp() override {
    pc.a.lay_out(kStart);
    pc.sync_all();
    pc.expect_everywhere(kStart);
  }

  TwoComputers pc;
};

TEST_F(TwoComputersTest, FirstSyncBringsEverythingAcross) {
  // The drive counts only files, four here, so the docs and docs/old folders add no entries.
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

  // cat.jpg is gone from every side, and the "empty/" key with empty content is how the tree shows
  // the folder made on a.
  const Tree expected = {
      {"notes.txt", "second notes"},
      {"new/fresh.txt", "fresh"},
      {"docs/plan-v2.md", "the plan"},
      {"docs/old/letter.txt", "dear drive"},
      {"empty/", ""},
  };
  pc.expect_everywhere(expected);
  pc.expect_nothing_lost();
  // The removal on a reaches b as a move into b's trash, which keeps the photo's bytes.
  EXPECT_EQ(pc.b.trash_contents(), std::vector<std::string>{"meow bytes"});
}

TEST_F(TwoComputersTest, FolderRemovedOnOneSideGoesEverywhere) {
  // Removing docs on b takes both files under it, including the one two levels down.
  pc.b.remove_folder("docs");
  pc.sync_all();
  pc.expect_everywhere({{"notes.txt", "first notes"}, {"photos/cat.jpg", "meow bytes"}});
  pc.expect_nothing_lost();
}

TEST_F(TwoComputersTest, EditOnBothSidesKeepsBothCopiesOnBothSides) {
  pc.a.write("notes.txt", "desk notes");
  pc.b.write("notes.txt", "laptop notes");
  pc.sync_all();

  // The name given to the second copy is not fixed here, so the check collects every path starting
  // with "notes" and compares only the contents.
  const Tree tree = pc.a.tree();
  EXPECT_EQ(tree, pc.b.tree());
  EXPECT_EQ(tree, pc.drive_tree());
  std::vector<std::string> notes;
  for (const auto& [path, content] : tree) {
    if (path.starts_with("notes")) notes.push_back(content);
  }
  // Tree iteration follows path names, and the conflict copy's name decides where it falls, so
  // sorting makes the comparison independent of it.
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
  // The moved or renamed path is left open; the only requirement is that the edit survives
  // somewhere in the tree.
  for (const auto& [path, content] : tree) edit_kept |= content == "the plan, edited";
  EXPECT_TRUE(edit_kept);
}

}  // namespace
}  // namespace vostal::testing

namespace vostal::testing {
namespace {

// 100 + i keeps the number three digits long for i from 0 to 69, for example i = 5 gives
// "many/f105.txt", so name order matches index order.
std::string many_name(int i) { return "many/f" + std::to_string(100 + i) + ".txt"; }

// A save that lands the moment a fetched file took its name is the user's newest content:
// the next turn sends it (or keeps both), and it is never recorded as the fetched content.
TEST_F(TwoComputersTest, ASaveRightAfterAFetchIsSentNotLost) {
  const std::string saved = "the user's own save, typed while the fetch arrived";
  // How editors save: over the same file, or a new file renamed over it.
  const std::vector<std::pair<std::string, std::function<void(Computer&)>>> saves = {
      {"in place", [&](Computer& c) { c.write("notes.txt", saved); }},
      {"renamed over",
       [&](Computer& c) {
         // A hidden swap file written and then renamed over notes.txt replaces the file's inode
         // rather than rewriting it.
         c.write(".notes.txt.swp", saved);
         std::filesystem::rename(c.root() / ".notes.txt.swp", c.root() / "notes.txt");
       }},
  };
  int round = 0;
  for (const auto& [how, save] : saves) {
    SCOPED_TRACE(how);
    // Each round writes different content on b, so the second round is again a real change to
    // fetch.
    const std::string laptop = "notes from the laptop, round " + std::to_string(++round);
    pc.b.write("notes.txt", laptop);
    // b must reach the drive first, so a's next turn has exactly one file to fetch.
    ASSERT_TRUE(pc.settle(pc.b));

    // The hook runs the save immediately after the turn renames the fetched file into notes.txt,
    // inside that same turn.
    HookedFileSystem disk(pc.a.disk());
    disk.after_rename_to(pc.a.root() / "notes.txt", [&] { save(pc.a); });
    // The session points at the hooked disk for one turn only; it is switched back before any
    // ASSERT can return early, because disk is destroyed at the end of this loop pass.
    pc.a.session().disk = &disk;
    auto first = pc.a.turn();
    pc.a.session().disk = &pc.a.disk();
    ASSERT_TRUE(first) << sync_error_text(first.error());
    // Without this check the test could pass without the save ever racing the fetch.
    ASSERT_TRUE(disk.fired());
    EXPECT_EQ(first->fetched, 1u);

    auto second = pc.a.turn();
    ASSERT_TRUE(second) << sync_error_text(second.error());
    EXPECT_EQ(second->sent, 1u);
    EXPECT_EQ(pc.drive.file_bytes("notes.txt"), saved);

    pc.sync_all();
    EXPECT_EQ(pc.b.tree().at("notes.txt"), saved);
    // The saved content's hash must be among the kept contents, so the fetched content never
    // replaced it in the record.
    EXPECT_TRUE(pc.expect_kept({sha_hex(saved)}));
  }
}

// Names a Linux disk holds sync as they are, whatever Windows would say of them.
TEST_F(TwoComputersTest, NamesOnlyWindowsRefusesSyncBothWays) {
  Tree expected = kStart;
  // Trailing and leading spaces, a trailing dot, reserved device names, and characters such as ? :
  // | are all legal on a Linux disk; the last two names put such a name on a folder.
  for (const char* name : {"trailing space.txt ", " leading.txt", "notes.", "CON", "aux.log", "what?.txt", "a:b|c",
                           "dots./inside.txt", "blank /inside.txt"}) {
    pc.drive.put_file(name, std::string("from the drive: ") + name);
    expected[name] = std::string("from the drive: ") + name;
  }
  pc.sync_all();
  EXPECT_TRUE(pc.expect_everywhere(expected));
  // The message streams front() only when the expectation fails, that is only when odd is
  // non-empty.
  for (const Computer* c : {&pc.a, &pc.b}) {
    EXPECT_TRUE(c->reports.back().odd.empty())
        << c->reports.back().odd.front().first << ": " << c->reports.back().odd.front().second;
  }

  // Editing one of these names on b checks that the way back from a computer to the drive works
  // too.
  pc.b.write("trailing space.txt ", "edited on the laptop");
  pc.sync_all();
  expected["trailing space.txt "] = "edited on the laptop";
  EXPECT_TRUE(pc.expect_everywhere(expected));
}

// The fixture starts with seventy synced files, then removes sixty of them on a and syncs, leaving
// the removals for the answer to decide.
class RemovalHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 70; ++i) start[many_name(i)] = "content " + std::to_string(i);
    pc.a.lay_out(start);
    pc.sync_all();
    pc.expect_everywhere(start);
    // This removes f100 to f159 and keeps f160 to f169.
    for (int i = 0; i < 60; ++i) pc.a.remove(many_name(i));
    pc.sync_all();
  }

  // Both computers get the same word in their own databases, because each decides for itself.
  void answer(const std::string& word) {
    ASSERT_TRUE(pc.a.session().db.meta_set("answer", word));
    ASSERT_TRUE(pc.b.session().db.meta_set("answer", word));
  }

  Tree start;
  TwoComputers pc;
};

TEST_F(RemovalHoldTest, SixtyRemovalsWaitForTheAnswer) {
  // a carries none of the sixty out: the drive still holds seventy files and b is unchanged, while
  // a's disk keeps only ten.
  EXPECT_EQ(pc.a.reports.back().held, 60u);
  EXPECT_EQ(pc.drive.files().size(), 70u);
  EXPECT_EQ(pc.b.tree(), start);
  EXPECT_EQ(pc.a.tree().size(), 10u);
}

TEST_F(RemovalHoldTest, AnswerRemoveCarriesThemOutEverywhere) {
  answer("remove");
  pc.sync_all();
  Tree rest;
  for (int i = 60; i < 70; ++i) rest[many_name(i)] = "content " + std::to_string(i);
  pc.expect_everywhere(rest);
  pc.expect_nothing_lost();
  EXPECT_EQ(pc.b.trash_contents().size(), 60u);
  // After it is acted on, the answer is cleared on both computers, so a later large removal waits
  // again.
  EXPECT_FALSE(pc.a.session().db.meta_get("answer").value());
  EXPECT_FALSE(pc.b.session().db.meta_get("answer").value());
}

TEST_F(RemovalHoldTest, AnswerRestoreBringsThemBack) {
  answer("restore");
  pc.sync_all();
  pc.expect_everywhere(start);
  EXPECT_FALSE(pc.a.session().db.meta_get("answer").value());
}

TEST(BackupPairTest, NeverFetchesOrRemovesHere) {
  // With this pair, a's files show up under "Backup/" on the drive and on b.
  TwoComputers pc(Pair{"p1", {}, "Backup", true});
  pc.a.lay_out({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  pc.sync_all();
  EXPECT_EQ(pc.b.tree(), (Tree{{"Backup/a.txt", "alpha"}, {"Backup/sub/b.txt", "beta"}}));

  pc.b.write("Backup/from-laptop.txt", "not wanted on the desk");
  pc.b.write("Backup/sub/b.txt", "beta, edited on the laptop");
  pc.b.remove("Backup/a.txt");
  pc.sync_all();

  // The desk keeps its own copies, sends back what the drive lost, takes nothing.
  EXPECT_EQ(pc.a.tree(), (Tree{{"a.txt", "alpha"}, {"sub/b.txt", "beta"}}));
  // b's removal of a.txt reaches the drive, and a sends the file back up.
  EXPECT_EQ(pc.drive.file_bytes("Backup/a.txt"), "alpha");
  // b's new file stays on the drive but never arrives on a.
  EXPECT_EQ(pc.drive.file_bytes("Backup/from-laptop.txt"), "not wanted on the desk");
  // This holds for every turn a took, including the first sync.
  for (const Report& r : pc.a.reports) {
    EXPECT_EQ(r.fetched, 0u);
    EXPECT_EQ(r.removed_here, 0u);
  }
  pc.expect_nothing_lost();
}

}  // namespace
}  // namespace vostal::testing

// The folder step against the fake drive: refused folder requests, nested folders gone
// from the drive, and what counts as an empty folder.
#include "engine/folder_step.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/two_computers.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

TEST(FolderStepTest, RefusedNewFolderIsAProblemAndTriedAgain) {
  TwoComputers pc;
  pc.a.make_folder("empty");
  pc.drive.fail_next(fake::route::mkdir, 409, 1, R"({"error":"a file has that name"})");
  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_EQ(report->problems[0], (PathNote{"empty", "a file has that name"}));
  EXPECT_FALSE(pc.a.session().db.dirs_all().value().contains("empty"));

  ASSERT_TRUE(pc.a.turn());
  EXPECT_TRUE(pc.a.session().db.dirs_all().value().contains("empty"));
  EXPECT_EQ(pc.drive.request_count(fake::route::mkdir), 2u);
}

TEST(FolderStepTest, RefusedFolderRemovalKeepsTheRowAndAsksForTheDrivesList) {
  TwoComputers pc;
  pc.a.make_folder("old");
  pc.sync_all();
  pc.a.remove_folder("old");
  pc.drive.fail_next(fake::route::remove, 409, 1);
  pc.a.session().check_folders = false;
  ASSERT_TRUE(pc.a.turn());
  EXPECT_TRUE(pc.a.session().check_folders);
  EXPECT_TRUE(pc.a.session().db.dirs_all().value().contains("old"));

  ASSERT_TRUE(pc.a.turn());
  EXPECT_FALSE(pc.a.session().db.dirs_all().value().contains("old"));
  EXPECT_TRUE(pc.drive.folders().empty());
}

TEST(FolderStepTest, NestedFoldersGoneFromTheDriveLeaveOneLevelPerComparison) {
  TwoComputers pc;
  pc.a.make_folder("a/b");
  pc.sync_all();
  pc.b.remove_folder("a");
  ASSERT_TRUE(pc.b.turn());
  pc.a.session().check_folders = true;
  ASSERT_TRUE(pc.a.turn());
  // a still held a/b when it was tried.
  EXPECT_TRUE(fs::exists(pc.a.root() / "a"));
  EXPECT_FALSE(fs::exists(pc.a.root() / "a" / "b"));
  EXPECT_TRUE(pc.a.session().db.dirs_all().value().contains("a"));
  // The drive refused "a" while it still held "a/b"; later turns finish the job.
  pc.sync_all();
  pc.expect_everywhere({});
}

TEST(FolderStepTest, WithoutTheDrivesListNothingIsMadeOrRemovedHere) {
  TwoComputers pc;
  pc.a.make_folder("keep");
  pc.sync_all();
  pc.drive.make_folder("only-there");
  pc.b.remove_folder("keep");
  ASSERT_TRUE(pc.b.turn());
  pc.a.session().check_folders = false;
  ASSERT_TRUE(pc.a.turn());
  EXPECT_FALSE(fs::exists(pc.a.root() / "only-there"));
  EXPECT_TRUE(fs::exists(pc.a.root() / "keep"));
}

// A drive-only folder whose place here is taken by something else: every turn goes on, nothing
// is written through a link, and the user is told.
TEST(FolderStepTest, AFolderWhosePlaceIsTakenHereIsLeftAloneWithANote) {
  TwoComputers pc;
  TempDir outside;
  pc.drive.make_folder("file");
  pc.drive.make_folder("link/inner");
  write_file(pc.a.root() / "file", "a file, not a folder");
  fs::create_directory_symlink(outside.path(), pc.a.root() / "link");
  for (int turn = 0; turn < 2; ++turn) {
    pc.a.session().check_folders = true;
    auto report = pc.a.turn();
    ASSERT_TRUE(report) << sync_error_text(report.error());
    EXPECT_NE(std::find(report->odd.begin(), report->odd.end(),
                        PathNote{"file", "Something here already has this name."}),
              report->odd.end());
  }
  EXPECT_EQ(read_file(pc.a.root() / "file"), "a file, not a folder");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(pc.a.session().db.dirs_all().value().contains("file"));
}

TEST(FolderStepTest, EmptyMeansOnlyJunkInside) {
  struct Case {
    std::vector<std::string> names;
    bool removed;
  };
  const Case cases[] = {
      {{}, true},
      {{"Thumbs.db", "._x", ".DS_Store", "desktop.ini", "Icon\r"}, true},
      {{"._"}, true},
      {{"_."}, false},
      {{"thumbs.db"}, false},  // case counts
      {{"Thumbs.db", "note.txt"}, false},
      {{".hidden"}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path folder = dir / "f";
    fs::create_directories(folder);
    for (const std::string& name : c.names) write_file(folder / name, "x");
    EXPECT_EQ(remove_empty_folder(folder), c.removed) << ::testing::PrintToString(c.names);
    EXPECT_EQ(fs::exists(folder), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), std::ssize(c.names));
    }
  }
  TempDir dir;
  fs::create_directories(dir / "outer" / "inner");
  EXPECT_FALSE(remove_empty_folder(dir / "outer"));
  EXPECT_FALSE(remove_empty_folder(dir / "missing"));
}

}  // namespace
}  // namespace vostal::testing

// The folder step against the fake drive: refused folder requests, nested folders gone
// from the drive, which drive folders are made here, and what counts as an empty folder.
#include "engine/folder_step.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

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
    EXPECT_NE(
        std::find(report->odd.begin(), report->odd.end(), PathNote{"file", "Something here already has this name."}),
        report->odd.end());
  }
  EXPECT_EQ(read_file(pc.a.root() / "file"), "a file, not a folder");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(pc.a.session().db.dirs_all().value().contains("file"));
}

// Folders the turn's own fetches made here, at any depth, are known on both sides at the
// end of that same turn, without the drive's folder list.
TEST(FolderStepTest, FoldersMadeByTheTurnsFetchesAreRecordedInThatTurn) {
  TwoComputers pc;
  pc.a.write("top.txt", "top");
  ASSERT_TRUE(pc.settle(pc.a));
  pc.drive.put_file("fetched/deep/inside/f.txt", "fetched");
  pc.a.session().check_folders = false;
  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_EQ(report->fetched, 1u);
  EXPECT_FALSE(pc.a.session().check_folders);
  EXPECT_EQ(pc.a.session().db.dirs_all().value(),
            (std::set<std::string>{"fetched", "fetched/deep", "fetched/deep/inside"}));
  EXPECT_EQ(pc.drive.request_count(fake::route::mkdir), 0u);
}

// Gives the folders of `listed` that the step made here, run once with the drive's list.
std::set<std::string> run_step_and_see_made(Computer& c, const std::vector<std::string>& listed) {
  c.session().check_folders = true;
  Report report;
  auto done = folder_step(c.session(), report);
  EXPECT_TRUE(done) << sync_error_text(done.error());
  EXPECT_TRUE(report.problems.empty());
  std::set<std::string> made;
  for (const std::string& folder : listed) {
    if (fs::is_directory(c.root() / folder)) made.insert(folder);
  }
  return made;
}

// For the sync folder, a drive folder is made here when it holds something of its own or
// nothing at all; a folder that only leads to a skipped folder or to a pair's drive folder
// is not.
TEST(FolderStepTest, DriveFoldersAreMadeHereOnlyForTheSyncFoldersOwnContent) {
  struct Case {
    std::string folder;
    bool made;
  };
  const Case cases[] = {
      {"Docs", true},            // holds a folder of ours
      {"Docs/Deep", true},       // empty in the drive
      {"Media", false},          // only on the way to a skipped folder
      {"Media/Old", false},      // the same, one level down
      {"Media/Old/Big", false},  // skipped
      {"Media/Old/Big/In", false},
      {"Mixed", true},  // a skipped folder and one of ours
      {"Mixed/Big", false},
      {"Mixed/Own", true},
      {"Laptop", false},       // only on the way to a pair's drive folder
      {"Laptop/Work", false},  // the pair's
      {"Laptop/Work/Sub", false},
  };
  TwoComputers pc;
  pc.a.session().config.skip = {"Media/Old/Big", "Mixed/Big"};
  pc.a.session().config.folders = {Pair{"w1", pc.dir / "work", "Laptop/Work", false}};
  for (const char* folder : {"Docs/Deep", "Media/Old/Big/In", "Mixed/Big", "Mixed/Own", "Laptop/Work/Sub"}) {
    pc.drive.make_folder(folder);
  }
  std::vector<std::string> listed;
  for (const Case& c : cases) listed.push_back(c.folder);
  const std::set<std::string> made = run_step_and_see_made(pc.a, listed);
  const std::set<std::string> dirs = pc.a.session().db.dirs_all().value();
  for (const Case& c : cases) {
    EXPECT_EQ(made.contains(c.folder), c.made) << c.folder;
    EXPECT_EQ(dirs.contains(c.folder), c.made) << c.folder;
  }
  EXPECT_EQ(pc.drive.request_count(fake::route::mkdir), 0u);
}

// Where letter case does not tell names apart, a drive folder named like a folder here in
// other capitals (or lying inside such a one) is not made a second time; where it does,
// it is a folder of its own.
TEST(FolderStepTest, AFolderInOtherCapitalsIsNotMadeTwiceWhereCaseDoesNotCount) {
  struct Case {
    bool fold;
    std::set<std::string> made;
  };
  const Case cases[] = {
      {true, {"Other"}},
      {false, {"docs", "docs/Inner", "Docs/sub", "Other"}},
  };
  const std::vector<std::string> listed = {"docs", "docs/Inner", "Docs/sub", "Other"};
  for (const Case& c : cases) {
    TwoComputers pc;
    pc.a.write("Docs/Sub/a.txt", "here");
    for (const char* folder : {"docs/Inner", "Docs/sub", "Other"}) pc.drive.make_folder(folder);
    pc.a.session().fold = c.fold;
    EXPECT_EQ(run_step_and_see_made(pc.a, listed), c.made) << "fold " << c.fold;
    const std::set<std::string> dirs = pc.a.session().db.dirs_all().value();
    for (const std::string& folder : listed) {
      EXPECT_EQ(dirs.contains(folder), c.made.contains(folder)) << folder << ", fold " << c.fold;
    }
    // The folder here and what it holds are as they were.
    EXPECT_EQ(read_file(pc.a.root() / "Docs" / "Sub" / "a.txt"), "here");
    EXPECT_EQ(pc.drive.request_count(fake::route::mkdir), 0u);
  }
}

// The other half: where letter case does not count, a new local folder is not made in the
// drive beside a drive folder named like it, or like a folder on its way, in other capitals
// (the drive's folder known from its list or from the files in it).
TEST(FolderStepTest, ANewLocalFolderInOtherCapitalsIsNotMadeInTheDrive) {
  struct Case {
    LetterCase letter_case;
    std::vector<std::string> drive_folders;
  };
  const Case cases[] = {
      {LetterCase::Folded, {"Music", "Other", "docs", "photos", "photos/2024"}},
      {LetterCase::Kept, {"Docs", "Music", "Other", "Photos", "Photos/New", "docs", "music", "photos", "photos/2024"}},
  };
  for (const Case& c : cases) {
    const bool fold = c.letter_case == LetterCase::Folded;
    TwoComputers pc(std::nullopt, c.letter_case);
    pc.drive.make_folder("docs");
    pc.drive.make_folder("photos/2024");
    pc.drive.put_file("Music/a.mp3", "song");
    for (const char* folder : {"Docs", "Photos/New", "music", "Other"}) pc.a.make_folder(folder);
    pc.a.session().check_folders = true;
    auto report = pc.a.turn();
    ASSERT_TRUE(report) << sync_error_text(report.error());
    EXPECT_TRUE(report->problems.empty()) << "fold " << fold;
    EXPECT_EQ(pc.drive.folders(), c.drive_folders) << "fold " << fold;
    const std::set<std::string> dirs = pc.a.session().db.dirs_all().value();
    for (const char* folder : {"Docs", "Photos/New", "music"}) {
      EXPECT_EQ(dirs.contains(folder), !fold) << folder << ", fold " << fold;
      EXPECT_TRUE(fs::is_directory(pc.a.root() / folder)) << folder << ", fold " << fold;
    }
  }
}

// Without the drive's folder list, the folders known on both sides since the last sync are
// the drive's too: a folder renamed here only in capitals is not made in the drive beside its
// old name where letter case does not count. Where it counts, it is a new folder.
TEST(FolderStepTest, AFolderRenamedInCapitalsOnlyIsNotMadeInTheDriveBesideItself) {
  struct Case {
    LetterCase letter_case;
    std::vector<std::string> drive_folders;
  };
  const Case cases[] = {
      {LetterCase::Folded, {"docs", "docs/inner"}},
      {LetterCase::Kept, {"Docs", "Docs/inner"}},
  };
  for (const Case& c : cases) {
    const bool fold = c.letter_case == LetterCase::Folded;
    TwoComputers pc(std::nullopt, c.letter_case);
    pc.a.make_folder("docs/inner");
    pc.sync_all();
    ASSERT_EQ(pc.drive.folders(), (std::vector<std::string>{"docs", "docs/inner"}));
    pc.a.move("docs", "Docs");
    for (int turn = 0; turn < 3; ++turn) {
      pc.a.session().check_folders = false;
      auto report = pc.a.turn();
      ASSERT_TRUE(report) << sync_error_text(report.error());
      EXPECT_TRUE(report->problems.empty()) << "fold " << fold;
    }
    EXPECT_EQ(pc.drive.folders(), c.drive_folders) << "fold " << fold;
    EXPECT_TRUE(fs::is_directory(pc.a.root() / "Docs" / "inner")) << "fold " << fold;
  }
}

// A pair sends its empty folders either way; a backup pair makes nothing here that only the
// drive has, and keeps here a folder the drive no longer has.
TEST(FolderStepTest, ABackupPairMakesAndRemovesNothingHere) {
  struct Case {
    bool backup;
    bool drive_folder_made_here;
    bool gone_there_removed_here;
  };
  const Case cases[] = {
      {false, true, true},
      {true, false, false},
  };
  for (const Case& c : cases) {
    TwoComputers pc(Pair{"p1", {}, "Backup", c.backup});
    pc.drive.make_folder("Backup/only-there/inner");
    pc.a.make_folder("only-here");
    pc.a.make_folder("gone-there");
    ASSERT_TRUE(pc.a.session().db.dirs_add("gone-there"));
    const std::set<std::string> made = run_step_and_see_made(pc.a, {"only-there", "only-there/inner"});
    const std::set<std::string> expected_made =
        c.drive_folder_made_here ? std::set<std::string>{"only-there", "only-there/inner"} : std::set<std::string>{};
    EXPECT_EQ(made, expected_made) << "backup " << c.backup;

    const std::vector<std::string> drive = pc.drive.folders();
    EXPECT_NE(std::find(drive.begin(), drive.end(), "Backup/only-here"), drive.end()) << "backup " << c.backup;
    EXPECT_EQ(fs::exists(pc.a.root() / "gone-there"), !c.gone_there_removed_here) << "backup " << c.backup;

    const std::set<std::string> dirs = pc.a.session().db.dirs_all().value();
    EXPECT_TRUE(dirs.contains("only-here"));
    EXPECT_FALSE(dirs.contains("gone-there")) << "backup " << c.backup;
    EXPECT_EQ(dirs.contains("only-there"), c.drive_folder_made_here) << "backup " << c.backup;
  }
}

// A new folder here is made in the drive only when no file the scan takes lies within it,
// at any depth; files it never syncs (ignored names, names the rules exclude, links) do not
// count, and a folder whose name the disk holds in another Unicode form is looked into too.
TEST(FolderStepTest, ANewFolderIsMadeInTheDriveWhenNoSyncedFileLiesWithin) {
  TwoComputers pc;
  pc.a.change_config([](Config& config) { config.rules.types = {"tmp"}; });
  pc.a.make_folder("empty");
  pc.a.write("only-junk/.hidden", "x");
  pc.a.write("only-junk/Thumbs.db", "x");
  pc.a.write("rule-excluded/x.tmp", "x");
  pc.a.make_folder("link-only");
  fs::create_symlink(pc.a.root() / "rule-excluded" / "x.tmp", pc.a.root() / "link-only" / "link");
  // Files not settled yet: the turn sends none of them, yet each keeps its folder from
  // being made empty in the drive.
  for (const char* path : {"waiting/later.txt", "outer/inner/later.txt", "Re\u0301sume\u0301/later.txt"}) {
    pc.a.write_now(path, "not settled");
  }
  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_EQ(report->sent, 0u);
  EXPECT_EQ(pc.drive.folders(), (std::vector<std::string>{"empty", "link-only", "only-junk", "rule-excluded"}));
  const std::set<std::string> dirs = pc.a.session().db.dirs_all().value();
  EXPECT_EQ(dirs, (std::set<std::string>{"empty", "link-only", "only-junk", "rule-excluded"}));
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
    EXPECT_EQ(remove_empty_folder(system_file_system(), folder), c.removed) << ::testing::PrintToString(c.names);
    EXPECT_EQ(fs::exists(folder), !c.removed);
    if (!c.removed) {
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), std::ssize(c.names));
    }
  }
  TempDir dir;
  fs::create_directories(dir / "outer" / "inner");
  EXPECT_FALSE(remove_empty_folder(system_file_system(), dir / "outer"));
  EXPECT_FALSE(remove_empty_folder(system_file_system(), dir / "missing"));

  // A link in the folder's place is no folder of ours: neither it nor the junk behind it goes.
  fs::create_directories(dir / "elsewhere");
  write_file(dir / "elsewhere" / "Thumbs.db", "x");
  fs::create_directory_symlink(dir / "elsewhere", dir / "linked");
  EXPECT_FALSE(remove_empty_folder(system_file_system(), dir / "linked"));
  EXPECT_TRUE(fs::is_symlink(dir / "linked"));
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "Thumbs.db"));
}

}  // namespace
}  // namespace vostal::testing

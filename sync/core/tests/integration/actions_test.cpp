// Every kind of planned action on a real sync folder against the fake drive: what it does on
// the disk, in the drive and in the state database, its progress line and its counter.
#include "engine/actions.h"

#include <gtest/gtest.h>

#include "engine/one_file.h"
#include "support/action_fixture.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
namespace route = fake::route;
using testing::read_file;
using testing::sha_of;
using testing::write_file;

// Adds nothing to ActionFixture. The tests use its apply, the report counters, the progress lines,
// the fake drive and the lookups into the base and remote tables of the state database.
class ActionsTest : public testing::ActionFixture {};

// The trailing arguments are optional, so most items need only a kind and a path. The last
// argument fills PlanItem's second field. MoveHere and MoveThere use it for the target path, and
// Send passes an empty text there.
PlanItem item_of(PlanKind kind, std::string path, std::optional<LocalFact> local = std::nullopt,
                 std::optional<std::string> sha = std::nullopt, std::optional<std::string> param = std::nullopt) {
  return PlanItem{kind, std::move(param), std::move(path), std::move(local), std::move(sha)};
}

// record_problem sorts errors in two ways. An error that ends the turn comes back as an error
// result and leaves the report alone. Every other error is settled into the report, and the call
// succeeds.
TEST(RecordProblemTest, EachKindIsSettledInItsPlace) {
  struct Case {
    SyncError error;
    bool ends_turn;
    bool problem;
    bool full;
  };
  // Columns are ends_turn, problem and full. Offline, signed out, database and plain-message
  // errors end the turn. A full drive only sets report.full. Server and I/O errors become one
  // PathNote that carries sync_error_text of the error.
  const Case cases[] = {
      {SyncError::offline("down"), true, false, false}, {SyncError::signed_out(), true, false, false},
      {SyncError::db("locked"), true, false, false},    {SyncError::message("No free name"), true, false, false},
      {SyncError::full(), false, false, true},          {SyncError::server(403, "no reason given"), false, true, false},
      {SyncError::io(EACCES), false, true, false},
  };
  for (const Case& c : cases) {
    Report report;
    auto settled = record_problem("d/a.txt", c.error, report);
    // A false result means the turn ends. The next lines check that the error's kind and text come
    // back unchanged.
    EXPECT_EQ(!settled, c.ends_turn) << sync_error_text(c.error);
    if (!settled) {
      EXPECT_EQ(settled.error().kind, c.error.kind);
      EXPECT_EQ(settled.error().text, c.error.text);
    }
    EXPECT_EQ(report.full, c.full);
    if (c.problem) {
      ASSERT_EQ(report.problems.size(), 1u);
      EXPECT_EQ(report.problems[0], (PathNote{"d/a.txt", sync_error_text(c.error)}));
    } else {
      EXPECT_TRUE(report.problems.empty());
    }
  }
}

// RecordBase writes a base row only when the remote table has a drive row for the path, and it
// takes the id from that row. UpdateBase counts as "same" even when there is no base row to
// refresh.
TEST_F(ActionsTest, RecordAndUpdateBase) {
  LocalFact fact = write_local("a.txt", "same");
  EXPECT_TRUE(apply(item_of(PlanKind::RecordBase, "a.txt", fact, sha_of("same"))));
  EXPECT_EQ(report.same, 0u);  // no drive row: nothing to record
  EXPECT_FALSE(base("a.txt"));

  RemoteEntry row = seed_drive("a.txt", "same");
  EXPECT_TRUE(apply(item_of(PlanKind::RecordBase, "a.txt", fact, sha_of("same"))));
  EXPECT_EQ(report.same, 1u);
  // The size is 4 because "same" is four bytes. The fact's mtime is stored truncated to a whole
  // int64.
  EXPECT_EQ(base("a.txt"), (BaseEntry{"a.txt", row.id, sha_of("same"), 4, static_cast<std::int64_t>(fact.mtime)}));

  EXPECT_TRUE(apply(item_of(PlanKind::UpdateBase, "b.txt", fact, sha_of("same"))));
  EXPECT_EQ(report.same, 2u);  // counted even without a base row
  EXPECT_FALSE(base("b.txt"));
  // The touched fact differs only by a later mtime. The expectations that follow show that
  // UpdateBase rewrites lmtime and keeps the drive id.
  LocalFact touched{fact.path, fact.size, fact.mtime + 1'000'000'000};
  EXPECT_TRUE(apply(item_of(PlanKind::UpdateBase, "a.txt", touched, sha_of("same"))));
  EXPECT_EQ(report.same, 3u);
  EXPECT_EQ(base("a.txt")->lmtime, static_cast<std::int64_t>(touched.mtime));
  EXPECT_EQ(base("a.txt")->id, row.id);
  // Recording or updating a base prints no progress line.
  EXPECT_TRUE(lines.empty());
}

TEST_F(ActionsTest, FetchAndSendCountAndWaitWhenTheFileMoved) {
  seed_drive("in.txt", "from the drive");
  ASSERT_TRUE(apply(item_of(PlanKind::Fetch, "in.txt")));
  EXPECT_EQ(read_file(root() / "in.txt"), "from the drive");
  EXPECT_EQ(report.fetched, 1u);

  LocalFact fact = write_local("out.txt", "to the drive");
  ASSERT_TRUE(apply(item_of(PlanKind::Send, "out.txt", fact, sha_of("to the drive"), "")));
  EXPECT_EQ(drive.file_bytes("out.txt"), "to the drive");
  EXPECT_EQ(report.sent, 1u);

  // The second write changes the file after its fact was taken. Send then finds the disk no longer
  // matching and uploads nothing. It sets report.again, and sent stays 1.
  LocalFact stale = write_local("late.txt", "v1");
  write_local("late.txt", "v2, longer");
  ASSERT_TRUE(apply(item_of(PlanKind::Send, "late.txt", stale, sha_of("v1"), "")));
  EXPECT_FALSE(drive.file("late.txt"));
  EXPECT_EQ(report.sent, 1u);
  EXPECT_TRUE(report.again);
  // "Sending late.txt" is still listed even though nothing was sent. The progress line comes
  // before the file is checked.
  EXPECT_EQ(lines, (std::vector<std::string>{"Fetching in.txt", "Sending out.txt", "Sending late.txt"}));
}

// With report.full already set, Send and KeepBoth are skipped without a line or an upload start,
// and the local file is left as it is. Fetch still runs because it needs no room in the drive.
TEST_F(ActionsTest, AFullDriveSkipsSendsAndKeptCopiesButNotFetches) {
  report.full = true;
  LocalFact fact = write_local("a.txt", "mine");
  seed_drive("b.txt", "theirs");
  ASSERT_TRUE(apply(item_of(PlanKind::Send, "a.txt", fact, sha_of("mine"), "")));
  ASSERT_TRUE(apply(item_of(PlanKind::KeepBoth, "a.txt", fact, sha_of("mine"))));
  ASSERT_TRUE(apply(item_of(PlanKind::Fetch, "b.txt")));
  EXPECT_EQ(lines, (std::vector<std::string>{"Fetching b.txt"}));
  EXPECT_EQ(drive.request_count(route::upload_start), 0u);
  EXPECT_EQ(read_file(root() / "a.txt"), "mine");
  EXPECT_EQ(report.fetched, 1u);
}

TEST_F(ActionsTest, AFullAnswerMarksTheReportAndTheTurnGoesOn) {
  // A quota of 4 bytes makes the 20-byte upload meet a full answer. That answer is settled into
  // report.full rather than becoming a problem, and apply still succeeds.
  drive.set_quota(4);
  LocalFact fact = write_local("big.txt", "more than four bytes");
  ASSERT_TRUE(apply(item_of(PlanKind::Send, "big.txt", fact, sha_of("more than four bytes"), "")));
  EXPECT_TRUE(report.full);
  EXPECT_TRUE(report.problems.empty());
}

// KeepBoth moves the local edit aside under a name built from the session's language. It then
// fetches the drive's version into the original path and sends the copy. Both paths end with base
// rows carrying their own sha.
TEST_F(ActionsTest, KeepBothMovesTheLocalCopyAsideFetchesAndSendsItInEachLanguage) {
  struct Case {
    const char* lang;
    const char* copy;
  };
  const Case cases[] = {
      {"en", "report (from Office PC, Mar 5).pdf"},
      {"es", "report (de Office PC, 5 mar).pdf"},
      {"ko", "report (Office PC에서, 3월 5일).pdf"},
  };
  for (const Case& c : cases) {
    // Each language gets its own folder, so the copies of earlier cases cannot take the name this
    // case expects.
    const std::string folder = std::string("docs-") + c.lang;
    const std::string path = folder + "/report.pdf";
    session().config.lang = c.lang;
    // Clearing the lines keeps the expectation to this case's single line. The report counters
    // carry on, which is why kept_both reaches 3.
    lines.clear();
    RemoteEntry row = seed_drive(path, "drive edit");
    LocalFact fact = write_local(path, "local edit");
    seed_base(path, row.id, "common", fact);

    ASSERT_TRUE(apply(item_of(PlanKind::KeepBoth, path, fact, sha_of("local edit"))));
    EXPECT_EQ(lines, (std::vector<std::string>{"Keeping both: " + path + " and " + c.copy}));
    EXPECT_EQ(read_file(root() / folder / c.copy), "local edit") << c.lang;
    EXPECT_EQ(read_file(root() / path), "drive edit");
    EXPECT_EQ(drive.file_bytes(folder + "/" + c.copy), "local edit");
    EXPECT_EQ(base(path)->sha, sha_of("drive edit"));
    EXPECT_EQ(base(folder + "/" + c.copy)->sha, sha_of("local edit"));
  }
  EXPECT_EQ(report.kept_both, 3u);
  EXPECT_FALSE(report.again);
  EXPECT_TRUE(report.problems.empty());
}

// The first copy name counts as taken whether it is held on the disk, in the remote table or in
// the base table. In each of the three cases KeepBoth falls through to the " 2" name.
TEST_F(ActionsTest, KeepBothTakesTheNextNumberWhenTheFirstNameIsHeldAnywhere) {
  const std::string first = "report (from Office PC, Mar 5).pdf";
  const std::string second = "report (from Office PC, Mar 5 2).pdf";
  for (const char* where : {"disk", "remote", "base"}) {
    const std::string folder = where;
    const std::string path = folder + "/report.pdf";
    if (folder == "disk") write_local(folder + "/" + first, "already here");
    if (folder == "remote") {
      ASSERT_TRUE(session().db.remote_upsert(RemoteEntry{"r-" + folder, folder + "/" + first, 1, 1.0, sha_of("x")}));
    }
    if (folder == "base") {
      ASSERT_TRUE(session().db.base_upsert(BaseEntry{folder + "/" + first, "b-id", sha_of("x"), 1, 1}));
    }
    seed_drive(path, "drive edit");
    LocalFact fact = write_local(path, "local edit");
    ASSERT_TRUE(apply(item_of(PlanKind::KeepBoth, path, fact, sha_of("local edit"))));
    EXPECT_EQ(read_file(root() / folder / second), "local edit") << where;
    EXPECT_EQ(drive.file_bytes(folder + "/" + second), "local edit") << where;
  }
  // The file that already held the first name in the disk case is not overwritten.
  EXPECT_EQ(read_file(root() / "disk" / first), "already here");
}

TEST_F(ActionsTest, KeepBothCutsALongStemAtACharacterBoundary) {
  std::string stem;
  while (stem.size() < 249) stem += "\xEA\xB0\x80";  // 249 bytes of three-byte characters
  stem += "ab";
  const std::string path = stem + ".txt";  // 255 bytes, the longest name a folder holds
  seed_drive(path, "drive edit");
  LocalFact fact = write_local(path, "local edit");
  ASSERT_TRUE(apply(item_of(PlanKind::KeepBoth, path, fact, sha_of("local edit"))));
  // The suffix is 28 bytes. With a 250-byte limit the stem may keep at most 222 bytes. 222 is a
  // multiple of 3, so the cut falls between characters: the stem keeps 74 of its three-byte
  // characters, and the trailing "ab" is dropped.
  const std::string suffix = " (from Office PC, Mar 5).txt";
  std::string kept;
  for (const auto& entry : fs::directory_iterator(root())) {
    std::string name = entry.path().filename().string();
    if (name.ends_with(suffix)) kept = name;
  }
  ASSERT_FALSE(kept.empty());
  EXPECT_LE(kept.size(), 250u);
  EXPECT_EQ(kept, stem.substr(0, 222) + suffix);  // 222 is the last boundary within 250 - 28 bytes
  EXPECT_EQ(read_file(root() / kept), "local edit");
}

// KeepBoth checks the disk before printing anything. Unlike Send, a changed file leaves no
// progress line, no counter and no move, only report.again.
TEST_F(ActionsTest, KeepBothWaitsWhenTheLocalFileChanged) {
  seed_drive("a.txt", "drive");
  LocalFact fact = write_local("a.txt", "v1");
  write_local("a.txt", "v2 longer");
  ASSERT_TRUE(apply(item_of(PlanKind::KeepBoth, "a.txt", fact, sha_of("v1"))));
  EXPECT_TRUE(report.again);
  EXPECT_EQ(report.kept_both, 0u);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(read_file(root() / "a.txt"), "v2 longer");
}

// With system_trash set, a removal goes to the home trash. Without it, the removal goes to the
// local trash under the state folder. A home trash that cannot be used falls back to the local
// trash.
TEST_F(ActionsTest, RemoveHereToTheHomeTrashTheLocalTrashAndTheFallback) {
  struct Case {
    const char* name;
    bool system_trash;
    bool break_home_trash;
    bool in_home_trash;
  };
  const Case cases[] = {
      {"home", true, false, true},
      {"local", false, false, false},
      {"fallback", true, true, false},
  };
  for (const Case& c : cases) {
    const std::string path = std::string(c.name) + "/gone.txt";
    session().config.system_trash = c.system_trash;
    // XDG_DATA_HOME is pointed at the very file being removed, so no trash folder can be made
    // under it. Only the last case sets it, and it stays set after the loop.
    if (c.break_home_trash) setenv("XDG_DATA_HOME", (root() / c.name / "gone.txt").c_str(), 1);
    LocalFact fact = write_local(path, c.name);
    seed_base(path, "id", c.name, fact);
    // Resetting the flag lets the check after the apply show that a removal here asks for the
    // folders to be checked again.
    session().check_folders = false;
    ASSERT_TRUE(apply(item_of(PlanKind::RemoveHere, path, fact)));
    EXPECT_FALSE(fs::exists(root() / path)) << c.name;
    EXPECT_FALSE(base(path));
    EXPECT_TRUE(session().check_folders);
    // The local trash keeps the item's relative path under a folder for the fixture's day.
    const fs::path local_copy = state_folder() / "trash" / "2026-03-05" / c.name / "gone.txt";
    if (c.in_home_trash) {
      EXPECT_EQ(read_file(trash_home() / "files" / "gone.txt"), c.name);
      EXPECT_FALSE(fs::exists(local_copy));
    } else {
      EXPECT_EQ(read_file(local_copy), c.name) << c.name;
    }
  }
  EXPECT_EQ(report.removed_here, 3u);
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Removing here (to the trash): home/gone.txt");
}

// Removals of the same path on one day do not overwrite each other. The first keeps the plain
// name, and later ones get " (2)", " (3)" and so on.
TEST_F(ActionsTest, RemoveHereKeepsEachRemovalOfADayInTheLocalTrash) {
  for (const char* content : {"one", "two", "three"}) {
    LocalFact fact = write_local("a.txt", content);
    ASSERT_TRUE(apply(item_of(PlanKind::RemoveHere, "a.txt", fact)));
  }
  const fs::path day = state_folder() / "trash" / "2026-03-05";
  EXPECT_EQ(read_file(day / "a.txt"), "one");
  EXPECT_EQ(read_file(day / "a.txt (2)"), "two");
  EXPECT_EQ(read_file(day / "a.txt (3)"), "three");

  // As with the other actions, a file changed since its fact was taken is not removed, and the
  // turn is marked to go again.
  LocalFact stale = write_local("b.txt", "v1");
  write_local("b.txt", "v2 longer");
  ASSERT_TRUE(apply(item_of(PlanKind::RemoveHere, "b.txt", stale)));
  EXPECT_TRUE(report.again);
  EXPECT_EQ(read_file(root() / "b.txt"), "v2 longer");
}

TEST_F(ActionsTest, RemoveThereByTheDrivesAnswer) {
  // 200: removed in the drive and forgotten here.
  RemoteEntry row = seed_drive("a.txt", "content");
  // The size is 7 because "content" is seven bytes.
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"a.txt", row.id, *row.sha, 7, 1}));
  ASSERT_TRUE(apply(item_of(PlanKind::RemoveThere, "a.txt")));
  EXPECT_FALSE(drive.file("a.txt"));
  EXPECT_FALSE(base("a.txt"));
  EXPECT_FALSE(remote("a.txt"));
  EXPECT_EQ(report.removed_there, 1u);

  // 404: the drive no longer has it; that is done too.
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"b.txt", "gone-id", sha_of("b"), 1, 1}));
  ASSERT_TRUE(session().db.remote_upsert(RemoteEntry{"gone-id", "b.txt", 1, 1.0, sha_of("b")}));
  ASSERT_TRUE(apply(item_of(PlanKind::RemoveThere, "b.txt")));
  EXPECT_FALSE(base("b.txt"));
  EXPECT_FALSE(remote("b.txt"));
  EXPECT_EQ(report.removed_there, 2u);
  EXPECT_FALSE(report.again);

  // 409: the drive's copy changed; its current entry is kept and the removal waits.
  RemoteEntry c = seed_drive("c.txt", "old");
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"c.txt", c.id, *c.sha, 3, 1}));
  // The drive copy changes after the base was recorded. The removal's conflict answer must then
  // refresh the remote row with the drive's current sha and mtime.
  drive.put_file("c.txt", "edited elsewhere", 1'710'000'000.0);
  ASSERT_TRUE(apply(item_of(PlanKind::RemoveThere, "c.txt")));
  EXPECT_EQ(drive.file_bytes("c.txt"), "edited elsewhere");
  EXPECT_EQ(remote("c.txt")->sha, sha_of("edited elsewhere"));
  EXPECT_EQ(remote("c.txt")->mtime, 1'710'000'000.0);
  EXPECT_TRUE(base("c.txt"));
  EXPECT_TRUE(report.again);
  EXPECT_EQ(report.removed_there, 2u);

  // The file is here again: nothing is asked of the drive.
  report.again = false;
  // The log is cleared so that the request count below covers only the next apply.
  drive.clear_log();
  // With the file back on the disk, RemoveThere asks the drive nothing and waits for another pass.
  write_local("c.txt", "back");
  ASSERT_TRUE(apply(item_of(PlanKind::RemoveThere, "c.txt")));
  EXPECT_EQ(drive.request_count(route::remove), 0u);
  EXPECT_TRUE(report.again);

  // Any other answer is a problem of the path.
  fs::remove(root() / "c.txt");
  // A 403 with an error text becomes the path's problem note, and the turn goes on.
  drive.fail_next(route::remove, 403, 1, R"({"error":"not yours"})");
  ASSERT_TRUE(apply(item_of(PlanKind::RemoveThere, "c.txt")));
  EXPECT_EQ(report.problems, (std::vector<PathNote>{{"c.txt", "vostal answered 403: not yours"}}));
  // Five applies produce four lines, so one of them printed none.
  EXPECT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Removing from vostal (to Trash): a.txt");
}

// MoveHere does not overwrite a target that exists. It moves nothing, counts nothing, prints
// nothing and asks for another pass.
TEST_F(ActionsTest, MoveHereRefusesAnOccupiedTargetAndLeavesItAlone) {
  LocalFact fact = write_local("old/a.txt", "moving");
  seed_base("old/a.txt", "id-a", "moving", fact);
  write_local("new/b.txt", "someone else's");
  ASSERT_TRUE(apply(item_of(PlanKind::MoveHere, "old/a.txt", fact, std::nullopt, "new/b.txt")));
  EXPECT_TRUE(report.again);
  EXPECT_EQ(report.moved, 0u);
  EXPECT_EQ(read_file(root() / "new" / "b.txt"), "someone else's");
  EXPECT_EQ(read_file(root() / "old" / "a.txt"), "moving");
  EXPECT_TRUE(lines.empty());

  // With case folding on, a change of case onto another file is refused as well.
  session().fold = true;
  write_local("Old/A.txt", "a different file");
  ASSERT_TRUE(apply(item_of(PlanKind::MoveHere, "old/a.txt", fact, std::nullopt, "Old/A.txt")));
  EXPECT_EQ(read_file(root() / "Old" / "A.txt"), "a different file");
  EXPECT_EQ(read_file(root() / "old" / "a.txt"), "moving");
  EXPECT_EQ(report.moved, 0u);
}

TEST_F(ActionsTest, MoveHereMovesTheFileAndItsBaseRow) {
  LocalFact fact = write_local("old/a.txt", "moving");
  seed_base("old/a.txt", "id-a", "moving", fact);
  session().check_folders = false;
  // The target's parent folders do not exist yet. The move makes them and sets check_folders
  // again.
  ASSERT_TRUE(apply(item_of(PlanKind::MoveHere, "old/a.txt", fact, std::nullopt, "deep/new/b.txt")));
  EXPECT_EQ(read_file(root() / "deep" / "new" / "b.txt"), "moving");
  EXPECT_FALSE(fs::exists(root() / "old" / "a.txt"));
  EXPECT_FALSE(base("old/a.txt"));
  EXPECT_EQ(base("deep/new/b.txt"),
            (BaseEntry{"deep/new/b.txt", "id-a", sha_of("moving"), 6, static_cast<std::int64_t>(fact.mtime)}));
  EXPECT_EQ(report.moved, 1u);
  EXPECT_TRUE(session().check_folders);
  EXPECT_EQ(lines, (std::vector<std::string>{"Moving here: old/a.txt -> deep/new/b.txt"}));
}

TEST_F(ActionsTest, MoveThereMovesInTheDriveOrWaits) {
  RemoteEntry row = seed_drive("a.txt", "content");
  LocalFact fact = write_local("b.txt", "content");
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"a.txt", row.id, *row.sha, 7, 1}));
  // The base and remote rows follow the drive's move under the same id.
  ASSERT_TRUE(apply(item_of(PlanKind::MoveThere, "a.txt", fact, sha_of("content"), "b.txt")));
  EXPECT_EQ(drive.file_bytes("b.txt"), "content");
  EXPECT_FALSE(drive.file("a.txt"));
  EXPECT_FALSE(base("a.txt"));
  EXPECT_EQ(base("b.txt"), (BaseEntry{"b.txt", row.id, *row.sha, 7, static_cast<std::int64_t>(fact.mtime)}));
  EXPECT_EQ(remote("b.txt")->id, row.id);
  EXPECT_FALSE(remote("a.txt"));
  EXPECT_EQ(report.moved, 1u);

  // 404: the drive no longer has the old path; its row goes, the base stays for the next pass.
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"x.txt", "x-id", sha_of("x"), 1, 1}));
  ASSERT_TRUE(session().db.remote_upsert(RemoteEntry{"x-id", "x.txt", 1, 1.0, sha_of("x")}));
  LocalFact moved = write_local("y.txt", "x");
  // Here the drive answers 404 for the old path. The remote row goes, but the base row stays at
  // the old path for the next pass to sort out.
  ASSERT_TRUE(apply(item_of(PlanKind::MoveThere, "x.txt", moved, sha_of("x"), "y.txt")));
  EXPECT_FALSE(remote("x.txt"));
  EXPECT_TRUE(base("x.txt"));
  EXPECT_FALSE(base("y.txt"));
  EXPECT_TRUE(report.again);
  EXPECT_EQ(report.moved, 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"Moving in vostal: a.txt -> b.txt", "Moving in vostal: x.txt -> y.txt"}));
}

// A file renamed here whose content is not on the disk, while the drive edited and moved it:
// the drive file is moved by its id from where the drive keeps it, expecting the drive's content.
TEST_F(ActionsTest, MoveThereTakesTheFileFromWhereTheDriveKeepsIt) {
  RemoteEntry row = seed_drive("a.txt", "old");
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"a.txt", row.id, *row.sha, 3, 1}));
  drive.put_file("a.txt", "new content");
  ASSERT_TRUE(drive.move_file("a.txt", "c.txt"));
  // The remote table is brought to where the drive now keeps the file, as a listing would leave
  // it. MoveThere then finds the file by its id at c.txt.
  ASSERT_TRUE(session().db.remote_delete_path("a.txt"));
  const RemoteEntry now{row.id, "c.txt", 11, 1.0, sha_of("new content")};
  ASSERT_TRUE(session().db.remote_upsert(now));
  LocalFact fact = write_local("b.txt", "old");
  // The sha passed is the drive's new content, not the local "old". The move expects the drive's
  // version.
  ASSERT_TRUE(apply(item_of(PlanKind::MoveThere, "a.txt", fact, sha_of("new content"), "b.txt")));
  EXPECT_EQ(drive.file_bytes("b.txt"), "new content");
  EXPECT_EQ(drive.file("b.txt")->id, row.id);
  EXPECT_FALSE(drive.file("c.txt"));
  EXPECT_FALSE(base("a.txt"));
  // The base keeps the version here; the comparison brings the drive's after the move.
  EXPECT_EQ(base("b.txt"), (BaseEntry{"b.txt", row.id, *row.sha, 3, static_cast<std::int64_t>(fact.mtime)}));
  // Size 11 is the length of "new content". The remote row takes the new path and keeps the
  // drive's mtime.
  EXPECT_EQ(remote("b.txt"), (RemoteEntry{row.id, "b.txt", 11, 1.0, sha_of("new content")}));
  EXPECT_FALSE(remote("c.txt"));
  EXPECT_EQ(report.moved, 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"Moving in vostal: c.txt -> b.txt"}));
}

TEST_F(ActionsTest, ForgetAndKeepThereOnly) {
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"f.txt", "id", sha_of("f"), 1, 1}));
  // Forget drops only the base row. No drive request is made and no counter is checked.
  ASSERT_TRUE(apply(item_of(PlanKind::Forget, "f.txt")));
  EXPECT_FALSE(base("f.txt"));

  RemoteEntry row = seed_drive("k/a.txt", "kept in the drive");
  LocalFact fact = write_local("k/a.txt", "kept in the drive");
  seed_base("k/a.txt", row.id, "kept in the drive", fact);
  // KeepThereOnly deletes the local copy and its base row when the drive lists the file, and
  // counts it as cleared.
  ASSERT_TRUE(apply(item_of(PlanKind::KeepThereOnly, "k/a.txt", fact)));
  EXPECT_FALSE(fs::exists(root() / "k" / "a.txt"));
  EXPECT_FALSE(base("k/a.txt"));
  EXPECT_TRUE(drive.file("k/a.txt"));
  EXPECT_EQ(report.cleared, 1u);

  // The drive no longer lists it: the local copy stays.
  LocalFact only_here = write_local("k/b.txt", "only here");
  ASSERT_TRUE(apply(item_of(PlanKind::KeepThereOnly, "k/b.txt", only_here)));
  EXPECT_EQ(read_file(root() / "k" / "b.txt"), "only here");
  EXPECT_TRUE(report.again);
  EXPECT_EQ(report.cleared, 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"Keeping in vostal only: k/a.txt"}));
}

TEST_F(ActionsTest, ATransferDoneWithoutAFileIdIsAProblemOfThePath) {
  LocalFact fact = write_local("a.txt", "content");
  // The upload start answers 200 without a file id. That is a problem of the path, and no base or
  // remote row is written for it.
  drive.fail_next(route::upload_start, 200, 1, R"({"same":true})");
  ASSERT_TRUE(apply(item_of(PlanKind::Send, "a.txt", fact, sha_of("content"), "")));
  EXPECT_EQ(report.problems, (std::vector<PathNote>{{"a.txt", "vostal answered 200: no file id"}}));
  EXPECT_FALSE(base("a.txt"));
  EXPECT_FALSE(remote("a.txt"));
  EXPECT_EQ(report.sent, 0u);
}

TEST_F(ActionsTest, AnOfflineDriveEndsTheTurn) {
  RemoteEntry row = seed_drive("a.txt", "content");
  ASSERT_TRUE(session().db.base_upsert(BaseEntry{"a.txt", row.id, *row.sha, 7, 1}));
  // A 503 is an offline answer. Apply fails with Offline, ending the turn, and the base row is
  // left for the next try.
  drive.fail_next(route::remove, 503);
  auto applied = apply(item_of(PlanKind::RemoveThere, "a.txt"));
  ASSERT_FALSE(applied);
  EXPECT_EQ(applied.error().kind, ErrorKind::Offline);
  EXPECT_TRUE(base("a.txt"));
}

}  // namespace
}  // namespace vostal

// Moves on either side: a drive move by file id, a local move by size and content, a local
// move of a file not on the disk by the id it carries, the same-name preference among
// duplicates, and moves that must not be made.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/content_hash.h"
#include "support/fake_on_demand.h"
#include "support/plan_fixture.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::Age;
using testing::Case;
using testing::run;
using testing::Settings;

// In a backup pair a drive-side rename is not followed here: the unchanged local file is sent
// again under its own name.
const Settings kBackup = [](PlanInputs& in) { in.config.pair = Pair{"p1", in.root, "Backup", true}; };
const Settings kFold = [](PlanInputs& in) { in.fold = true; };
const Settings kOneMb = [](PlanInputs& in) { in.config.rules.max_mb = 1; };
// One byte over 1 MiB, so with kOneMb both the vanished base file and the new local file count as
// big, and no move is made.
const std::string kMiBPlus(1'048'577, 'p');
const std::string kOccupied = "Something here already has this name.";

// The third field of a row is the drive id; base and drive sharing "k" is what marks a drive move.
// When the new name cannot be held here (a backslash) or a local folder holds it, the move becomes
// RemoveHere of the old name plus a message. When a local file holds the new name, the move
// becomes KeepBoth plus RemoveHere. A name that only Windows refuses, or a change of letter case
// under folding, still moves.
TEST(PlanMoves, DriveMoves) {
  const std::vector<Case> cases = {
      // name                              base                local                  drive
      {"moved there",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}},
       {{"b.txt", "v1", "k"}},
       "MoveHere a.txt >b.txt +L",
       "same=1 big=0 again=0"},
      {"moved and edited there",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}},
       {{"b.txt", "v2", "k"}},
       "MoveHere a.txt >b.txt +L; Fetch b.txt +L"},
      {"moved there while edited here",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v2", Age::Touched}},
       {{"b.txt", "v1", "k"}},
       "Fetch b.txt; Send a.txt >'' #v2 +L"},
      {"moved to a name this computer cannot hold",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}},
       {{"a\\b.txt", "v1", "k"}},
       "RemoveHere a.txt +L",
       "same=0 big=0 again=0",
       "a\\b.txt: This name can't be used on this computer."},
      {"moved to a name only Windows cannot hold",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}},
       {{"con.txt", "v1", "k"}},
       "MoveHere a.txt >con.txt +L",
       "same=1 big=0 again=0"},
      {"letter case only, folding",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}},
       {{"A.txt", "v1", "k"}},
       "MoveHere a.txt >A.txt +L",
       "same=1 big=0 again=0",
       "",
       kFold},
      {"onto a local folder",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}},
       {{"b.txt", "v1", "k"}},
       "RemoveHere a.txt +L",
       "same=0 big=0 again=0",
       "b.txt: " + kOccupied,
       {},
       {"b.txt"}},
      {"onto a local file",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}, {"b.txt", "v9"}},
       {{"b.txt", "v1", "k"}},
       "KeepBoth b.txt #v9 +L; RemoveHere a.txt +L"},
      {"a backup pair never moves here",
       {{"a.txt", "v1", "k"}},
       {{"a.txt", "v1"}},
       {{"b.txt", "v1", "k"}},
       "Send a.txt >'' #v1 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
  };
  // Every row goes through the same run helper, each with its own settings and local folders.
  for (const auto& c : cases) run(c);
}

// Local moves carry no id, so a new local file is matched to a vanished base file by size and
// content. The new file must be settled and within the size limit, and the drive copy must still
// match the base; otherwise the rows fall back to Send, RemoveThere or Fetch. Among equal
// duplicates, the base file with the same file name wins; failing that, the last in path order
// (b/z.txt over a/x.txt). The loser becomes RemoveThere. A changed modification time adds
// UpdateBase, or RecordBase in a backup pair.
TEST(PlanMoves, LocalMoves) {
  const std::vector<Case> cases = {
      // name                              base                local                  drive
      {"moved here, time kept",
       {{"a.txt", "v1"}},
       {{"b.txt", "v1"}},
       {{"a.txt", "v1"}},
       "MoveThere a.txt >b.txt #v1 +L",
       "same=1 big=0 again=0"},
      {"moved here, time changed",
       {{"a.txt", "v1"}},
       {{"b.txt", "v1", Age::Touched}},
       {{"a.txt", "v1"}},
       "MoveThere a.txt >b.txt #v1 +L; UpdateBase b.txt #v1 +L"},
      {"moved here in a backup pair",
       {{"a.txt", "v1"}},
       {{"b.txt", "v1", Age::Touched}},
       {{"a.txt", "v1"}},
       "MoveThere a.txt >b.txt #v1 +L; RecordBase b.txt #v1 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"duplicates: the same file name wins",
       {{"a/x.txt", "v1"}, {"b/y.txt", "v1"}},
       {{"c/y.txt", "v1"}},
       {{"a/x.txt", "v1"}, {"b/y.txt", "v1"}},
       "MoveThere b/y.txt >c/y.txt #v1 +L; RemoveThere a/x.txt",
       "same=1 big=0 again=0"},
      {"duplicates: without the name, the last in path order",
       {{"a/x.txt", "v1"}, {"b/z.txt", "v1"}},
       {{"c/y.txt", "v1"}},
       {{"a/x.txt", "v1"}, {"b/z.txt", "v1"}},
       "MoveThere b/z.txt >c/y.txt #v1 +L; RemoveThere a/x.txt",
       "same=1 big=0 again=0"},
      {"other content is no move",
       {{"a.txt", "v1"}},
       {{"b.txt", "v2"}},
       {{"a.txt", "v1"}},
       "Send b.txt >'' #v2 +L; RemoveThere a.txt"},
      {"new file not settled",
       {{"a.txt", "v1"}},
       {{"b.txt", "v1", Age::Fresh}},
       {{"a.txt", "v1"}},
       "RemoveThere a.txt",
       "same=0 big=0 again=1"},
      {"over the size limit",
       {{"a.bin", kMiBPlus}},
       {{"b.bin", kMiBPlus}},
       {{"a.bin", kMiBPlus}},
       "",
       "same=0 big=2 again=0",
       "",
       kOneMb},
      {"the drive copy changed too",
       {{"a.txt", "v1"}},
       {{"b.txt", "v1"}},
       {{"a.txt", "v2"}},
       "Fetch a.txt; Send b.txt >'' #v1 +L"},
  };
  // Rows are independent; each builds its own sides through run.
  for (const auto& c : cases) run(c);
}

// A file renamed here whose content is not on the disk (b.txt, carrying the id k of a.txt):
// moved there by that id whatever the drive did to the file meanwhile.
TEST(PlanMoves, MovesOfFilesNotOnTheDisk) {
  // Each row varies only the drive side and the placeholder's kept-as-copy flag. Base (a.txt v1 id
  // k) and local (b.txt v1) are laid out the same for every row.
  struct NotOnDisk {
    const char* name;
    std::vector<testing::Row> drive;
    std::string items;
    // The default counts apply to rows that don't expect the file counted as the same.
    std::string counts = "same=0 big=0 again=0";
    // Fed into the fifth field of the PlaceholderView. When true, the file is not moved by id:
    // a.txt is fetched and b.txt sent as new content.
    bool kept_as_copy = false;
  };
  // The drive rows show that the id k decides, whatever name the drive gives it. If k is gone,
  // b.txt is removed here. If a.txt now carries another id, it is fetched and b.txt removed. If
  // another file holds b.txt there, KeepBoth follows.
  const std::vector<NotOnDisk> cases = {
      {"renamed here only", {{"a.txt", "v1", "k"}}, "MoveThere a.txt >b.txt #v1 +L", "same=1 big=0 again=0"},
      {"renamed here, edited there", {{"a.txt", "v2", "k"}}, "MoveThere a.txt >b.txt #v2 +L; Fetch b.txt +L"},
      {"renamed here, moved there", {{"c.txt", "v1", "k"}}, "MoveThere a.txt >b.txt #v1 +L", "same=1 big=0 again=0"},
      {"renamed here, moved and edited there", {{"c.txt", "v2", "k"}}, "MoveThere a.txt >b.txt #v2 +L; Fetch b.txt +L"},
      {"renamed here, removed there", {}, "RemoveHere b.txt +L"},
      {"renamed alike on both sides", {{"b.txt", "v1", "k"}}, "", "same=1 big=0 again=0"},
      {"renamed alike on both sides, edited there", {{"b.txt", "v2", "k"}}, "Fetch b.txt +L"},
      {"renamed here, another file there under the new name",
       {{"a.txt", "v1", "k"}, {"b.txt", "v2", "other"}},
       "KeepBoth b.txt #v1 +L; RemoveThere a.txt"},
      {"renamed here, replaced there by another file", {{"a.txt", "v2", "other"}}, "Fetch a.txt; RemoveHere b.txt +L"},
      {"written into while nothing watched",
       {{"a.txt", "v2", "k"}},
       "Fetch a.txt; Send b.txt >'' #v1 +L",
       "same=0 big=0 again=0",
       true},
  };
  for (const auto& c : cases) {
    // Labels each failure with the row name, since every row checks the same two expectations.
    SCOPED_TRACE(c.name);
    // A fresh fixture per row, so no file or base row leaks between cases.
    testing::PlanFixture f;
    f.base_row({"a.txt", "v1", "k"});
    for (const auto& r : c.drive) f.drive_row(r);
    f.local({"b.txt", "v1"});
    f.settle_folders();
    // The placeholder layer must be active for the id carried by b.txt to be consulted.
    PlanInputs in = f.inputs([&](PlanInputs& in) {
      in.on_demand_active = true;
      auto on_demand = std::make_shared<testing::FakeOnDemand>();
      // Every path gets the same answer: id k and the sha of v1. So b.txt reports itself as the
      // drive file a.txt was, with the content the base recorded. The lambda captures the row by
      // reference to read kept_as_copy.
      on_demand->state = [&](const fs::path&) -> std::optional<PlaceholderView> {
        return PlaceholderView{"k", testing::sha_of("v1"), true, true, c.kept_as_copy};
      };
      in.on_demand = std::move(on_demand);
    });
    // Marked as not on the disk, so its content can't be read and compared; only the id and sha
    // from the placeholder identify it.
    in.scan.dehydrated.insert("b.txt");
    // Called directly because the inputs were edited after the fixture built them. It plans
    // against the real file system and the fixture's clock.
    PlanOutcome out = plan_from_sides(std::move(in), system_file_system(), f.clock);
    EXPECT_EQ(f.items(out.plan), c.items);
    // The counts are read from the plan through the fixture's static helper, in the same format
    // the tables use.
    EXPECT_EQ(testing::PlanFixture::counts(out.plan), c.counts);
  }
}

}  // namespace
}  // namespace vostal

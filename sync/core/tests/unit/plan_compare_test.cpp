// The comparison of base, drive and disk as one table of cases per kind of folder:
// each row lays out the three sides on a real folder and reads the plan back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "support/fake_on_demand.h"
#include "support/plan_fixture.h"

namespace vostal {
namespace {

namespace fs = std::filesystem;
using testing::Age;
using testing::DiskFile;
using testing::PlanFixture;
using testing::Row;

using testing::Case;
using testing::run;
using testing::Settings;

const std::string kMiB(1'048'576, 'm');
const std::string kMiBPlus(1'048'577, 'p');
const std::string kStays =
    "This folder is set to stay in vostal only. Turn it on again in Folders on this computer to sync this.";
const std::string kOccupied = "Something here already has this name.";
const std::string kBadName = "This name can't be used on this computer.";

const Settings kBackup = [](PlanInputs& in) { in.config.pair = Pair{"p1", in.root, "Backup", true}; };
const Settings kOneMb = [](PlanInputs& in) { in.config.rules.max_mb = 1; };
const Settings kSkipKeep = [](PlanInputs& in) { in.config.skip = {"Keep"}; };
const Settings kFold = [](PlanInputs& in) { in.fold = true; };
// Every file a placeholder whose change the layer could not tell from missing content.
const Settings kKeptAsCopy = [](PlanInputs& in) {
  auto on_demand = std::make_shared<testing::FakeOnDemand>();
  on_demand->state = [](const fs::path&) -> std::optional<PlaceholderView> {
    return PlaceholderView{"id", "sha", false, false, true};
  };
  in.on_demand = std::move(on_demand);
};
// Another computer's folder at the top of the drive, and a further pair's drive folder:
// both left out of the sync folder like its skip list.
const Settings kOtherComputer = [](PlanInputs& in) {
  in.config.device = "Desktop";
  in.config.computers = {"Desktop", "Laptop"};
};
const Settings kPairFolder = [](PlanInputs& in) { in.config.folders = {Pair{"p1", "/elsewhere", "Photos", false}}; };
const Settings kLogRule = [](PlanInputs& in) {
  in.config.rules.types = {"log"};
  in.config.rules.names = {"build"};
};

TEST(PlanCompare, TwoWayFolder) {
  const std::vector<Case> cases = {
      // name                              base            local                            drive
      {"empty folder", {}, {}, {}, ""},
      {"in step", {{"a.txt", "v1"}}, {{"a.txt", "v1"}}, {{"a.txt", "v1"}}, "", "same=1 big=0 again=0"},
      {"new here", {}, {{"a.txt", "v1"}}, {}, "Send a.txt >'' #v1 +L"},
      {"new there", {}, {}, {{"a.txt", "v1"}}, "Fetch a.txt"},
      {"new on both, same", {}, {{"a.txt", "v1"}}, {{"a.txt", "v1"}}, "RecordBase a.txt #v1 +L"},
      {"new on both, different", {}, {{"a.txt", "v1"}}, {{"a.txt", "v2"}}, "KeepBoth a.txt #v1 +L"},
      {"edited here", {{"a.txt", "v1"}}, {{"a.txt", "v2", Age::Touched}}, {{"a.txt", "v1"}}, "Send a.txt >v1 #v2 +L"},
      {"edited there", {{"a.txt", "v1"}}, {{"a.txt", "v1"}}, {{"a.txt", "v2"}}, "Fetch a.txt +L"},
      {"edited on both, same",
       {{"a.txt", "v1"}},
       {{"a.txt", "v2", Age::Touched}},
       {{"a.txt", "v2"}},
       "RecordBase a.txt #v2 +L"},
      {"edited on both, different",
       {{"a.txt", "v1"}},
       {{"a.txt", "v2", Age::Touched}},
       {{"a.txt", "v3"}},
       "KeepBoth a.txt #v2 +L"},
      {"touched, content unchanged",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1", Age::Touched}},
       {{"a.txt", "v1"}},
       "UpdateBase a.txt #v1 +L"},
      {"edited here where content was missing",
       {{"a.txt", "v1"}},
       {{"a.txt", "v2", Age::Touched}},
       {{"a.txt", "v1"}},
       "KeepBoth a.txt #v2 +L",
       "same=0 big=0 again=0",
       "",
       kKeptAsCopy},
      {"edited where content was missing, the drive's bytes after all",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1", Age::Touched}},
       {{"a.txt", "v1"}},
       "UpdateBase a.txt #v1 +L",
       "same=0 big=0 again=0",
       "",
       kKeptAsCopy},
      {"touched here, edited there",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1", Age::Touched}},
       {{"a.txt", "v2"}},
       "Fetch a.txt +L"},
      {"drive id changed, same content",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1"}},
       {{"a.txt", "v1", "new-id"}},
       "RecordBase a.txt #v1 +L"},
      {"deleted here", {{"a.txt", "v1"}}, {}, {{"a.txt", "v1"}}, "RemoveThere a.txt"},
      {"deleted here, its folder still changing",
       {{"d/a.txt", "v1"}},
       {{"d/b.txt", "v9"}},
       {{"d/a.txt", "v1"}},
       "Send d/b.txt >'' #v9 +L",
       "same=0 big=0 again=1",
       "",
       {},
       {},
       {},
       "d"},
      {"deleted here, changed there", {{"a.txt", "v1"}}, {}, {{"a.txt", "v2"}}, "Fetch a.txt"},
      {"deleted there", {{"a.txt", "v1"}}, {{"a.txt", "v1"}}, {}, "RemoveHere a.txt +L"},
      {"deleted there, touched here", {{"a.txt", "v1"}}, {{"a.txt", "v1", Age::Touched}}, {}, "RemoveHere a.txt +L"},
      {"deleted there, changed here", {{"a.txt", "v1"}}, {{"a.txt", "v2", Age::Touched}}, {}, "Send a.txt >'' #v2 +L"},
      {"deleted on both", {{"a.txt", "v1"}}, {}, {}, "Forget a.txt"},
      {"not settled", {}, {{"a.txt", "v1", Age::Fresh}}, {}, "", "same=0 big=0 again=1"},
      {"not settled, but unchanged against base",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1"}},
       {{"a.txt", "v2"}},
       "Fetch a.txt +L"},
      {"ten seconds ahead: not settled", {}, {{"a.txt", "v1", Age::NearFuture}}, {}, "", "same=0 big=0 again=1"},
      {"an hour ahead: settled", {}, {{"a.txt", "v1", Age::Future}}, {}, "Send a.txt >'' #v1 +L"},
      {"size limit, exactly at it",
       {},
       {{"m.bin", kMiB}},
       {},
       "Send m.bin >'' #1048576B +L",
       "same=0 big=0 again=0",
       "",
       kOneMb},
      {"size limit, one byte over", {}, {{"p.bin", kMiBPlus}}, {}, "", "same=0 big=1 again=0", "", kOneMb},
      {"size limit, in step",
       {{"p.bin", kMiBPlus}},
       {{"p.bin", kMiBPlus}},
       {{"p.bin", kMiBPlus}},
       "",
       "same=1 big=0 again=0",
       "",
       kOneMb},
      {"size limit, drive copy over it",
       {},
       {},
       {{"p.bin", "x", "", false, 2'000'000}},
       "",
       "same=0 big=1 again=0",
       "",
       kOneMb},
      {"drive file without sha", {{"a.txt", "v1"}}, {{"a.txt", "v2", Age::Touched}}, {{"a.txt", "v3", "", true}}, ""},
      {"drive-only file without sha", {}, {}, {{"a.txt", "v3", "", true}}, ""},
      {"skipped, unchanged, drive keeps it",
       {{"Keep/a.txt", "v1"}},
       {{"Keep/a.txt", "v1"}},
       {{"Keep/a.txt", "v1"}},
       "KeepThereOnly Keep/a.txt +L",
       "same=0 big=0 again=0",
       "",
       kSkipKeep},
      {"skipped, unchanged, gone there",
       {{"Keep/a.txt", "v1"}},
       {{"Keep/a.txt", "v1"}},
       {},
       "RemoveHere Keep/a.txt +L",
       "same=0 big=0 again=0",
       "",
       kSkipKeep},
      {"skipped, changed here",
       {{"Keep/a.txt", "v1"}},
       {{"Keep/a.txt", "v2", Age::Touched}},
       {{"Keep/a.txt", "v1"}},
       "",
       "same=0 big=0 again=0",
       "Keep/a.txt: " + kStays,
       kSkipKeep},
      {"skipped, gone here",
       {{"Keep/a.txt", "v1"}},
       {},
       {{"Keep/a.txt", "v1"}},
       "Forget Keep/a.txt",
       "same=0 big=0 again=0",
       "",
       kSkipKeep},
      {"skipped, new here",
       {},
       {{"Keep/b.txt", "v1"}},
       {},
       "",
       "same=0 big=0 again=0",
       "Keep/b.txt: " + kStays,
       kSkipKeep},
      {"skipped, drive only", {}, {}, {{"Keep/c.txt", "v1"}}, "", "same=0 big=0 again=0", "", kSkipKeep},
      // In step on all three sides, yet left out: never counted as the same.
      {"in step, another computer's folder",
       {{"Laptop/a.txt", "v1"}},
       {{"Laptop/a.txt", "v1"}},
       {{"Laptop/a.txt", "v1"}},
       "KeepThereOnly Laptop/a.txt +L",
       "same=0 big=0 again=0",
       "",
       kOtherComputer},
      {"in step, a further pair's drive folder",
       {{"Photos/a.txt", "v1"}},
       {{"Photos/a.txt", "v1"}},
       {{"Photos/a.txt", "v1"}},
       "KeepThereOnly Photos/a.txt +L",
       "same=0 big=0 again=0",
       "",
       kPairFolder},
      {"in step, rule-matched",
       {{"x.log", "v1"}},
       {{"x.log", "v1"}},
       {{"x.log", "v1"}},
       "",
       "same=0 big=0 again=0",
       "",
       kLogRule},
      {"rule-matched paths",
       {{"x.log", "v1"}},
       {},
       {{"x.log", "v1"}, {"build/a.o", "v2"}},
       "",
       "same=0 big=0 again=0",
       "",
       kLogRule},
      {"names this computer cannot hold, and names only Windows cannot",
       {},
       {},
       {{"con.txt", "v1"}, {"a:b.txt", "v2"}, {"ok.txt", "v3"}, {"a\\b.txt", "v4"}, {"tab\there.txt", "v5"}},
       "Fetch a:b.txt; Fetch con.txt; Fetch ok.txt",
       "same=0 big=0 again=0",
       "a\\b.txt: " + kBadName + "; tab\there.txt: " + kBadName},
      {"names differing in case only, folding",
       {},
       {},
       {{"Docs/A.txt", "v1"}, {"docs/a.txt", "v2"}},
       "Fetch Docs/A.txt",
       "same=0 big=0 again=0",
       "docs/a.txt: A file here has the same name in other capitals (Docs/A.txt). This computer can't hold both.",
       kFold},
      {"drive file under a local folder in other capitals, folding",
       {},
       {},
       {{"photos/a.jpg", "v1"}},
       "",
       "same=0 big=0 again=0",
       "photos/a.jpg: A folder here has the same name in other capitals (Photos). This computer can't hold both.",
       kFold,
       {"Photos"}},
      {"names differing in case only, not folding",
       {},
       {},
       {{"Docs/A.txt", "v1"}, {"docs/a.txt", "v2"}},
       "Fetch Docs/A.txt; Fetch docs/a.txt"},
      {"a folder or link where the drive has a file",
       {},
       {{"f", "v3"}},
       {{"a.txt", "v1"}, {"l.txt", "v2"}, {"f/x", "v4"}},
       "Send f >'' #v3 +L",
       "same=0 big=0 again=0",
       "a.txt: " + kOccupied + "; f/x: " + kOccupied + "; l.txt: " + kOccupied,
       {},
       {"a.txt"},
       {"l.txt"}},
      {"a folder in the way, changed there",
       {{"a.txt", "v1"}},
       {},
       {{"a.txt", "v2"}},
       "",
       "same=0 big=0 again=0",
       "a.txt: " + kOccupied,
       {},
       {"a.txt"}},
      {"deleted here, a folder or link now in its place",
       {{"a.txt", "v1"}, {"l/b.txt", "v2"}, {"c.txt", "v3"}},
       {},
       {{"a.txt", "v1"}, {"l/b.txt", "v2"}, {"c.txt", "v3"}},
       "RemoveThere c.txt",
       "same=0 big=0 again=0",
       "a.txt: " + kOccupied + "; l/b.txt: " + kOccupied,
       {},
       {"a.txt"},
       {"l"}},
  };
  for (const auto& c : cases) run(c);
}

TEST(PlanCompare, BackupPair) {
  const std::vector<Case> cases = {
      // name                              base            local                            drive
      {"in step", {{"a.txt", "v1"}}, {{"a.txt", "v1"}}, {{"a.txt", "v1"}}, "", "same=1 big=0 again=0", "", kBackup},
      {"drive copy changed elsewhere",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1"}},
       {{"a.txt", "v2"}},
       "",
       "same=1 big=0 again=0",
       "",
       kBackup},
      {"drive copy changed elsewhere, then edited here",
       {{"a.txt", "v1"}},
       {{"a.txt", "v2", Age::Touched}},
       {{"a.txt", "v3"}},
       "Send a.txt >v3 #v2 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"drive id changed",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1"}},
       {{"a.txt", "v1", "other"}},
       "RecordBase a.txt #v1 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"unchanged, gone there",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1"}},
       {},
       "Send a.txt >'' #v1 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"edited on both, same",
       {{"a.txt", "v1"}},
       {{"a.txt", "v2", Age::Touched}},
       {{"a.txt", "v2"}},
       "RecordBase a.txt #v2 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"touched, drive changed",
       {{"a.txt", "v1"}},
       {{"a.txt", "v1", Age::Touched}},
       {{"a.txt", "v2"}},
       "UpdateBase a.txt #v1 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"deleted here: the drive copy stays",
       {{"a.txt", "v1"}},
       {},
       {{"a.txt", "v1"}},
       "Forget a.txt",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"new here, drive same",
       {},
       {{"a.txt", "v1"}},
       {{"a.txt", "v1"}},
       "RecordBase a.txt #v1 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"new here, drive differs",
       {},
       {{"a.txt", "v1"}},
       {{"a.txt", "v2"}},
       "Send a.txt >v2 #v1 +L",
       "same=0 big=0 again=0",
       "",
       kBackup},
      {"new here", {}, {{"a.txt", "v1"}}, {}, "Send a.txt >'' #v1 +L", "same=0 big=0 again=0", "", kBackup},
      {"drive only: never fetched", {}, {}, {{"a.txt", "v1"}}, "", "same=0 big=0 again=0", "", kBackup},
      {"not settled", {{"a.txt", "v1"}}, {{"a.txt", "v2", Age::Fresh}}, {}, "", "same=0 big=0 again=1", "", kBackup},
  };
  for (const auto& c : cases) run(c);
}

// The plan keeps no on-disk path per file: a file listed under a decomposed name is found
// again through its folder and its listed name, to be read and to be moved.
TEST(PlanCompare, DecomposedNamesAreReadAndCarriedUnderTheirNamesOnTheDisk) {
  // nfd_folder is the decomposed spelling of the folder name and nfc_folder the composed one. The
  // disk holds only the decomposed spelling, while the base and drive rows use the composed one,
  // and the plan must treat them as one folder.
  const std::string nfd_folder = "Re\xCC\x81sume\xCC\x81";
  const std::string nfc_folder = "R\xC3\xA9sum\xC3\xA9";
  PlanFixture f;
  f.local({nfd_folder + "/Cafe\xCC\x81.txt", "new here"});
  f.local({nfd_folder + "/kept.txt", "kept"});
  // The base row and the drive row share the id "id:k" under different names. That shared id turns
  // the drive's rename into a MoveHere of the local kept.txt.
  f.base_row({nfc_folder + "/kept.txt", "kept", "id:k"});
  f.drive_row({nfc_folder + "/renamed.txt", "kept", "id:k"});
  f.settle_folders();
  PlanOutcome out = f.plan();
  // Each expected item is written under the composed spelling, including Café.txt, which the disk
  // lists only in decomposed form. Both items are checked, and the MoveHere comes before the Send.
  EXPECT_EQ(f.items(out.plan), "MoveHere " + nfc_folder + "/kept.txt >" + nfc_folder + "/renamed.txt +L; Send " +
                                   nfc_folder + "/Caf\xC3\xA9.txt >'' #new here +L");
  // ASSERT rather than EXPECT, so the test stops before items[0] and items[1] are indexed when the
  // count is wrong.
  ASSERT_EQ(out.plan.items.size(), 2u);
  // The local path must be the decomposed path that really exists on the disk. It is rebuilt from
  // the folder on the disk and the listed name, because the plan keeps no on-disk path per file.
  EXPECT_EQ(out.plan.items[0].local->path, (f.root / nfd_folder / "kept.txt").string());
  EXPECT_EQ(out.plan.items[1].local->path, (f.root / nfd_folder / "Cafe\xCC\x81.txt").string());
}

}  // namespace
}  // namespace vostal

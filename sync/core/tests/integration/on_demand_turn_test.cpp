// The files-on-demand parts of a turn with a fake layer: the switch-off's space test and
// its wording, hydrating and reverting, and the upkeep after the plan's actions.
#include <gtest/gtest.h>

#include "engine/apply_plan.h"
#include "engine/sync_once.h"
#include "platform/file_attributes.h"
#include "support/fake_on_demand.h"
#include "support/faulty_file_system.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

// Records what the turn asked of the layer, and answers as the test says.
struct FakeLayer {
  // Listings the turn reads; placeholder() adds attributes here, which is how the turn learns
  // which files are placeholders and which are offline.
  FaultyFileSystem lister;
  // Free bytes reported, 100 << 30 = 107,374,182,400 by default; read at each call, so lowering it
  // after install still counts.
  std::uint64_t free = 100ull << 30;
  std::set<fs::path> hydrate_fails;
  std::set<fs::path> revert_fails;
  // Full paths of successful calls only, in call order; a refused call leaves no entry, which the
  // counts below rely on.
  std::vector<fs::path> hydrated, reverted, dehydrated, pins, marked;

  // The session's files on demand from now on.
  void install(Session& session) {
    auto u = std::make_shared<FakeOnDemand>();
    // A null fails pointer means the hook never refuses. Hooks capture members of this FakeLayer,
    // which the fixture declares before pc, so it is destroyed after pc.
    auto record = [](std::vector<fs::path>& list, const std::set<fs::path>* fails) {
      return [&list, fails](const fs::path& p) -> Result<void> {
        if (fails && fails->contains(p)) return fail(SyncError::io_text("the layer said no"));
        list.push_back(p);
        return {};
      };
    };
    u->hydrate_as = record(hydrated, &hydrate_fails);
    u->revert_as = record(reverted, &revert_fails);
    // Freeing, pin resets and marking never refuse here; their extra arguments are ignored.
    u->dehydrate_as = [this](const fs::path& p, std::string_view) -> Result<void> {
      dehydrated.push_back(p);
      return {};
    };
    u->reset_pin_as = record(pins, nullptr);
    u->mark_as = [this](const fs::path& p, std::string_view, std::string_view, const LocalStat&) -> Result<void> {
      marked.push_back(p);
      return {};
    };
    u->free_as = [this](const fs::path&) -> Result<std::uint64_t> { return free; };
    u->listings = &lister;
    session.on_demand = std::move(u);
  }
};

class OnDemandTurnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer.install(pc.a.session());
    // The setting left off while connected makes switch_off_due true, so each turn here begins
    // with the switch-off.
    pc.a.session().on_demand_connected = true;  // connected, while the setting is off
  }

  // A file the layer reports as a placeholder, its content not on the disk when offline.
  fs::path placeholder(const std::string& path, std::uint64_t size, bool offline) {
    const fs::path full = pc.a.root() / path;
    fs::create_directories(full.parent_path());
    // Made empty then resized: the size is right with no content written; only the attributes make
    // it a placeholder.
    write_file(full, "");
    fs::resize_file(full, size);
    // Offline placeholders must be hydrated and are counted against free space; the others are
    // only reverted.
    layer.lister.add_attributes(full, attr::kReparsePoint | (offline ? attr::kOffline : 0), attr::kTagCloud);
    return full;
  }

  FakeLayer layer;
  TwoComputers pc;
};

TEST_F(OnDemandTurnTest, SpaceTestWordsBothSizesAndLeavesEverythingAlone) {
  placeholder("big.bin", 500'000'000, true);
  // 1,073,741,824 free is under 500,000,000 plus switch_off_margin, so the turn is refused; both
  // appear in decimal GB to one place, 1.07 rounding to 1.1.
  layer.free = 1'073'741'824;
  auto report = pc.a.turn();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, ErrorKind::Message);
  EXPECT_EQ(report.error().text,
            "Turning off files on demand brings every file to this computer: 0.5 GB more, and this disk has "
            "1.1 GB free. Make room, or keep files on demand on.");
  EXPECT_TRUE(layer.hydrated.empty());
  EXPECT_TRUE(layer.reverted.empty());
  EXPECT_FALSE(pc.a.session().reverted);
  // The drive saw no request at all: the space test runs before any planning.
  EXPECT_EQ(pc.drive.request_count(), 0u);  // no plan was made
}

TEST_F(OnDemandTurnTest, FreeSpaceExactlyEnoughPassesOneByteLessFails) {
  const fs::path file = placeholder("docs/a.bin", 1000, true);
  struct Case {
    std::uint64_t free;
    bool passes;
  };
  // Need is offline size plus switch_off_margin: one byte short fails, exactly enough passes. The
  // failing case runs first, so the single hydration checked below is the passing turn's.
  for (const Case c : {Case{1000 + switch_off_margin - 1, false}, Case{1000 + switch_off_margin, true}}) {
    layer.free = c.free;
    auto report = pc.a.turn();
    EXPECT_EQ(report.has_value(), c.passes) << c.free;
    EXPECT_EQ(pc.a.session().reverted, c.passes);
  }
  EXPECT_EQ(layer.hydrated, std::vector<fs::path>{file});
  EXPECT_EQ(pc.a.progress.front(), "Fetching docs/a.bin");
}

TEST_F(OnDemandTurnTest, WithNothingOfflineAFullDiskIsNoObstacle) {
  const fs::path file = placeholder("here.txt", 10, false);
  fs::create_directories(pc.a.root() / "folder");
  layer.lister.add_attributes(pc.a.root() / "folder", attr::kReparsePoint, attr::kTagCloud);
  // Nothing is offline, so nothing must come down and zero free bytes does not stop the turn.
  layer.free = 0;
  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_TRUE(layer.hydrated.empty());
  // The cloud-tagged folder is reverted too, after the file in this expected order.
  EXPECT_EQ(layer.reverted, (std::vector<fs::path>{file, pc.a.root() / "folder"}));
  EXPECT_TRUE(pc.a.session().reverted);
  EXPECT_EQ(pc.drive.request_count(fake::route::info), 1u);  // the same turn still plans and applies
}

TEST_F(OnDemandTurnTest, FailedRevertKeepsTheSwitchOffForTheNextTurn) {
  const fs::path stuck = placeholder("stuck.txt", 10, false);
  placeholder("fine.txt", 10, false);
  layer.revert_fails.insert(stuck);
  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  // A refusal is a per-path problem, not a failed turn, and leaves reverted false so the next turn
  // tries the switch-off again.
  EXPECT_FALSE(pc.a.session().reverted);
  EXPECT_EQ(report->problems,
            (std::vector<PathNote>{{"stuck.txt",
                                    "Files on demand could not be switched off: this could not be turned back into "
                                    "a plain file (the layer said no)."}}));

  // Every placeholder that stays is counted in that one line.
  const fs::path also = placeholder("also.txt", 10, false);
  const fs::path third = placeholder("third.txt", 10, false);
  // Three paths now refuse: the first keeps its line and reason, the other two become a count.
  layer.revert_fails.insert({also, third});
  report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_TRUE(report->problems[0].second.ends_with("(the layer said no); 2 others neither."))
      << report->problems[0].second;

  layer.revert_fails.clear();
  report = pc.a.turn();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->problems.empty());
  EXPECT_TRUE(pc.a.session().reverted);
  // Refusals record nothing, so one entry means stuck.txt was reverted once, on the turn that
  // allowed it.
  EXPECT_EQ(std::count(layer.reverted.begin(), layer.reverted.end(), stuck), 1);  // only once it could be
}

TEST_F(OnDemandTurnTest, FailedHydrationEndsTheTurnAsIo) {
  placeholder("a.bin", 10, true);
  const fs::path bad = placeholder("b.bin", 10, true);
  // One failed hydration ends the turn as Io before any revert, though a.bin could be fetched.
  layer.hydrate_fails.insert(bad);
  auto report = pc.a.turn();
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error().kind, ErrorKind::Io);
  EXPECT_TRUE(layer.reverted.empty());
  EXPECT_FALSE(pc.a.session().reverted);
}

TEST_F(OnDemandTurnTest, PairAndSwitchedOnFoldersNeverSwitchOff) {
  placeholder("a.bin", 10, true);
  pc.a.session().config.on_demand = true;
  // Files on demand on, or a pair set up, rules the switch-off out; only with both cleared is it
  // due.
  EXPECT_FALSE(switch_off_due(pc.a.session()));
  pc.a.session().config.on_demand = false;
  pc.a.session().config.pair = Pair{"p", pc.a.root(), "There", false};
  EXPECT_FALSE(switch_off_due(pc.a.session()));
  pc.a.session().config.pair.reset();
  EXPECT_TRUE(switch_off_due(pc.a.session()));
}

TEST_F(OnDemandTurnTest, UpkeepHydratesTwoHundredAndLeavesTheRest) {
  pc.a.session().config.on_demand = true;
  Plan plan;
  for (int i = 0; i < 250; ++i) plan.to_hydrate.push_back("p" + std::to_string(1000 + i));
  // p1003 falls within the first 200, so its failure is among those tried.
  layer.hydrate_fails.insert(pc.a.root() / "p1003");
  plan.to_dehydrate = {"d1", "d2"};
  plan.pin_reset = {"folder"};
  plan.to_mark = {{"m", "id-m", std::string(64, 'a')}};
  // Marks and freeing are checked against the base row, so these have one.
  for (const char* path : {"m", "d1", "d2"})
    ASSERT_TRUE(pc.a.session().db.base_upsert(BaseEntry{path, "id-m", std::string(64, 'a'), 0, 0}));

  std::vector<std::string> lines;
  auto report = apply_plan(pc.a.session(), std::move(plan), [&](const std::string& l) { lines.push_back(l); });
  ASSERT_TRUE(report) << sync_error_text(report.error());
  // One progress line per attempt, the failed p1003 included: 200 lines, 199 fetched; p1200 onward
  // are not tried this call.
  EXPECT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.back(), "Fetching p1199");
  EXPECT_EQ(report->fetched, 199u);
  ASSERT_EQ(report->problems.size(), 1u);
  EXPECT_EQ(report->problems[0].first, "p1003");
  EXPECT_EQ(report->problems[0].second, "It could not be brought to this computer: the layer said no");
  // 50 hydrations are left over, so again is set.
  EXPECT_TRUE(report->again);
  // d1 and d2 have base rows, so both are freed.
  EXPECT_EQ(report->freed, 2u);
  EXPECT_EQ(layer.pins, std::vector<fs::path>{pc.a.root() / "folder"});
  EXPECT_EQ(layer.marked, std::vector<fs::path>{pc.a.root() / "m"});
}

TEST_F(OnDemandTurnTest, UpkeepWithExactlyTwoHundredSetsNoAgainAndNothingWhenDisconnected) {
  Plan plan;
  for (int i = 0; i < 200; ++i) plan.to_hydrate.push_back("p" + std::to_string(i));
  Plan copy;
  // Copied because plan is moved into apply_plan.
  copy.to_hydrate = plan.to_hydrate;
  auto report = apply_plan(pc.a.session(), std::move(plan), [](const std::string&) {});
  ASSERT_TRUE(report);
  // Exactly 200 leaves nothing over. The setting is off here, yet the hydrations run while
  // connected.
  EXPECT_FALSE(report->again);
  EXPECT_EQ(layer.hydrated.size(), 200u);

  // Disconnected, apply_plan still succeeds but hydrates and frees nothing.
  pc.a.session().on_demand_connected = false;
  copy.to_dehydrate = {"d"};
  report = apply_plan(pc.a.session(), std::move(copy), [](const std::string&) {});
  ASSERT_TRUE(report);
  EXPECT_EQ(layer.hydrated.size(), 200u);
  EXPECT_TRUE(layer.dehydrated.empty());
}

// Files on demand belong to one session: two in one process, one on a full disk as its
// files on demand report it, the other with files on demand off, each fetch by its own answer.
TEST(OnDemandPerSession, EachSessionAsksOnlyItsOwnFilesOnDemand) {
  // Not the fixture: a gets a bare FakeOnDemand answering zero free bytes, and b keeps what
  // TwoComputers gives it.
  TwoComputers pc;
  pc.drive.put_file("f.txt", "drive content");
  auto full = std::make_shared<FakeOnDemand>();
  full->free_as = [](const fs::path&) -> Result<std::uint64_t> { return 0; };
  pc.a.session().on_demand = full;

  auto a = pc.a.turn();
  ASSERT_TRUE(a) << sync_error_text(a.error());
  // No room for a fetch is a problem on that path and the turn succeeds, unlike the switch-off's
  // space test, which fails the whole turn.
  EXPECT_EQ(a->fetched, 0u);
  ASSERT_EQ(a->problems.size(), 1u);
  EXPECT_EQ(a->problems[0].first, "f.txt");
  EXPECT_TRUE(a->problems[0].second.starts_with("Not enough free space to fetch this file")) << a->problems[0].second;
  EXPECT_FALSE(fs::exists(pc.a.root() / "f.txt"));

  auto b = pc.b.turn();
  ASSERT_TRUE(b) << sync_error_text(b.error());
  EXPECT_EQ(b->fetched, 1u);
  EXPECT_EQ(read_file(pc.b.root() / "f.txt"), "drive content");

  // With files on demand off, a no longer asks the fake for space and the file arrives.
  pc.a.session().on_demand = files_on_demand_off();
  ASSERT_TRUE(pc.a.turn());
  EXPECT_EQ(read_file(pc.a.root() / "f.txt"), "drive content");
}

}  // namespace
}  // namespace vostal::testing

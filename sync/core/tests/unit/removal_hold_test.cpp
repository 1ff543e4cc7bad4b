// The removal hold: when removals count as massive, what a stored answer does on
// each side, and when the stored answer goes away.
#include "engine/removal_hold.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/plan_fixture.h"

namespace vostal {
namespace {

using testing::PlanFixture;

// Zero-padded to four digits so the names sort in index order, e.g. 7 gives "f0007".
std::string name_of(std::size_t i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "f%04zu", i);
  return buf;
}

// rows synced files: the first `here` removed here, the next `there` removed in the drive.
PlanOutcome plan_removals(std::size_t rows, std::size_t here, std::size_t there,
                          std::optional<std::string> answer = std::nullopt) {
  // Every row has a base entry. Rows below `here` are missing locally, and rows in [here,
  // here+there) are missing from the drive. For example, with 100, 30 and 5: f0000 to f0029 are
  // removed here, f0030 to f0034 in the drive, and the remaining 65 are on all three sides.
  PlanFixture f;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string path = name_of(i);
    f.base_row({path, "c"});
    if (i >= here) f.local({path, "c"});
    if (i < here || i >= here + there) f.drive_row({path, "c"});
  }
  f.settle_folders();
  // The answer reaches the plan only through the inputs callback; the plan reads the real file
  // system.
  return plan_from_sides(f.inputs([&](PlanInputs& in) { in.answer = answer; }), system_file_system(), f.clock);
}

std::size_t count_of(const Plan& plan, PlanKind kind) {
  std::size_t n = 0;
  // A matching kind adds 1, any other adds 0.
  for (const auto& item : all_plan_items(plan)) n += item.kind == kind;
  return n;
}

// Both counts matter. 51 removals are massive even among 100000 rows, while 50 among 1000 are not.
// Ten removals are massive among 39 rows but not among 40. Neither 9 of 10 nor 0 of 0 is massive.
TEST(RemovalHold, WhatCountsAsMassive) {
  struct Row {
    std::size_t removals, rows;
    bool massive;
  };
  const Row rows[] = {{60, 1000, true}, {51, 100000, true}, {50, 1000, false}, {10, 39, true},
                      {10, 40, false},  {9, 10, false},     {0, 0, false}};
  for (const auto& r : rows) {
    EXPECT_EQ(is_massive(r.removals, r.rows), r.massive) << r.removals << " of " << r.rows;
  }
}

TEST(RemovalHold, MassiveRemovalsWaitForAnAnswer) {
  // 60 local removals out of 1000 are held, listed from f0000, with no items; the other 940 rows
  // count as the same.
  PlanOutcome here = plan_removals(1000, 60, 0);
  EXPECT_EQ(here.plan.held.size(), 60u);
  EXPECT_EQ(here.plan.held.front(), "f0000");
  EXPECT_TRUE(here.plan.items.empty());
  EXPECT_EQ(here.plan.same, 940u);

  PlanOutcome there = plan_removals(39, 0, 10);
  EXPECT_EQ(there.plan.held_in.size(), 10u);
  EXPECT_TRUE(there.plan.items.empty());
  EXPECT_FALSE(there.plan.clear_answer || there.delete_answer);

  // 10 of 40 is not massive, so the local removals go ahead as RemoveThere items.
  PlanOutcome small = plan_removals(40, 10, 0);
  EXPECT_TRUE(small.plan.held.empty());
  EXPECT_EQ(count_of(small.plan, PlanKind::RemoveThere), 10u);
}

// 30 removals here are massive and held; the 5 in the drive are not, so they still become
// RemoveHere items.
TEST(RemovalHold, OnlyTheMassiveSideIsHeld) {
  PlanOutcome out = plan_removals(100, 30, 5);
  EXPECT_EQ(out.plan.held.size(), 30u);
  EXPECT_TRUE(out.plan.held_in.empty());
  EXPECT_EQ(count_of(out.plan, PlanKind::RemoveHere), 5u);
  EXPECT_EQ(count_of(out.plan, PlanKind::RemoveThere), 0u);
}

TEST(RemovalHold, AnswerRestoreBringsBothSidesBack) {
  // With "restore", held local removals become Fetch items without a local file, and the stored
  // answer is cleared, not deleted.
  PlanOutcome here = plan_removals(100, 60, 0, "restore");
  EXPECT_TRUE(here.plan.held.empty());
  ASSERT_EQ(count_of(here.plan, PlanKind::Fetch), 60u);
  EXPECT_FALSE(here.plan.items.front().local.has_value());
  EXPECT_TRUE(here.plan.clear_answer);
  EXPECT_FALSE(here.delete_answer);

  // Drive-side removals become Forget items that keep the local file and set again.
  PlanOutcome there = plan_removals(100, 0, 60, "restore");
  EXPECT_TRUE(there.plan.held_in.empty());
  ASSERT_EQ(count_of(there.plan, PlanKind::Forget), 60u);
  EXPECT_TRUE(there.plan.items.front().local.has_value());  // sent again as a new file next pass
  EXPECT_TRUE(there.plan.again);
  EXPECT_TRUE(there.plan.clear_answer);
}

TEST(RemovalHold, AnswerRemoveCarriesTheRemovalsOver) {
  // With "remove", each held removal is carried to the other side, and the answer is cleared; no
  // further pass is asked for.
  PlanOutcome here = plan_removals(100, 60, 0, "remove");
  EXPECT_EQ(count_of(here.plan, PlanKind::RemoveThere), 60u);
  EXPECT_TRUE(here.plan.clear_answer);

  PlanOutcome there = plan_removals(100, 0, 60, "remove");
  EXPECT_EQ(count_of(there.plan, PlanKind::RemoveHere), 60u);
  EXPECT_TRUE(there.plan.clear_answer);
  EXPECT_FALSE(there.plan.again);
}

TEST(RemovalHold, StaleAnswerIsDeletedWhenNothingIsMassive) {
  // Only 3 of 100 are removed, which is not massive. The stored answer is marked for deletion
  // instead of being cleared, and the removals proceed.
  PlanOutcome out = plan_removals(100, 3, 0, "restore");
  EXPECT_TRUE(out.delete_answer);
  EXPECT_FALSE(out.plan.clear_answer);
  EXPECT_EQ(count_of(out.plan, PlanKind::RemoveThere), 3u);  // the answer does not restore these

  EXPECT_FALSE(plan_removals(100, 3, 0).delete_answer);
}

TEST(PlanOrder, ItemsComeOutByKind) {
  PlanFixture f;
  // m.txt is in the base and here, while the drive has the same content at n.txt; the plan repeats
  // that move here as MoveHere.
  f.base_row({"m.txt", "moved-there", "k"});
  f.local({"m.txt", "moved-there"});
  f.drive_row({"n.txt", "moved-there", "k"});
  // gone.txt is in the base and the drive, while here the same content sits at z-new-place.txt;
  // this becomes MoveThere.
  f.base_row({"gone.txt", "moved-here"});
  f.drive_row({"gone.txt", "moved-here"});
  f.local({"z-new-place.txt", "moved-here"});
  f.local({"c.txt", "same"});
  f.drive_row({"c.txt", "same"});
  f.base_row({"d.txt", "touched"});
  f.local({"d.txt", "touched", testing::Age::Touched});
  f.drive_row({"d.txt", "touched"});
  f.base_row({"e.txt", "forgotten"});
  f.local({"f.txt", "same too"});
  f.drive_row({"f.txt", "same too"});
  f.base_row({"w/k.txt", "kept there"});
  f.local({"w/k.txt", "kept there"});
  f.drive_row({"w/k.txt", "kept there"});
  f.drive_row({"b-fetch.txt", "fetched"});
  f.local({"a-send.txt", "sent"});
  f.local({"a-both.txt", "mine"});
  f.drive_row({"a-both.txt", "theirs"});
  f.base_row({"r-there.txt", "removed here"});
  f.drive_row({"r-there.txt", "removed here"});
  f.base_row({"r-here.txt", "removed there"});
  f.local({"r-here.txt", "removed there"});
  f.settle_folders();
  // Skipping "w" turns w/k.txt, present on all sides, into KeepThereOnly.
  PlanOutcome out = f.plan([](PlanInputs& in) { in.config.skip = {"w"}; });
  EXPECT_EQ(f.items(out.plan),
            "MoveHere m.txt >n.txt +L; "
            "MoveThere gone.txt >z-new-place.txt #moved-here +L; "
            "RecordBase c.txt #same +L; UpdateBase d.txt #touched +L; Forget e.txt; RecordBase f.txt #same too +L; "
            "KeepThereOnly w/k.txt +L; "
            "Fetch b-fetch.txt; "
            "Send a-send.txt >'' #sent +L; "
            "KeepBoth a-both.txt #mine +L; "
            "RemoveThere r-there.txt; "
            "RemoveHere r-here.txt +L");
  // The files in step to be recorded are kept compactly, each in its place among the items.
  EXPECT_EQ(out.plan.records.size(), 2u);
  // Twelve entries are listed; the two RecordBase entries are held in records, leaving 10 items.
  EXPECT_EQ(out.plan.items.size(), 10u);
}

}  // namespace
}  // namespace vostal

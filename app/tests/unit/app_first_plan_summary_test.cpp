// Counting a plan for the set-up screen: which kinds count where, and the JSON answer.
#include <gtest/gtest.h>

#include "setup/first_plan.h"

namespace vostal {
namespace {

// Only kind and path are set; every other field keeps its default.
PlanItem item(PlanKind kind, std::string path) {
  PlanItem out;
  out.kind = kind;
  out.path = std::move(path);
  return out;
}

TEST(FirstPlanSummary, CountsSendFetchBothAndSameAndNothingElse) {
  Plan plan;
  for (PlanKind kind :
       {PlanKind::RecordBase, PlanKind::UpdateBase, PlanKind::Fetch, PlanKind::Fetch, PlanKind::Send,
        PlanKind::KeepBoth, PlanKind::RemoveThere, PlanKind::RemoveHere, PlanKind::MoveHere, PlanKind::MoveThere,
        PlanKind::Forget, PlanKind::KeepThereOnly, PlanKind::Send, PlanKind::Send}) {
    // Of these fourteen items, three are Send, two Fetch and one KeepBoth; the remove, move,
    // forget and keep-there-only kinds are counted nowhere.
    plan.items.push_back(item(kind, "f"));
  }
  plan.same = 5;
  // Files in step to be recorded, kept compactly beside the items.
  ASSERT_TRUE(plan.records.add(0, std::string(64, 'a'), 0));
  ASSERT_TRUE(plan.records.add(1, std::string(64, 'b'), 3));
  plan.odd = {{"b/a:b", "This name can't be used in vostal."}, {"a/CON", "This name can't be used on this computer."}};

  FirstPlanSummary summary = summarize_plan(plan);
  EXPECT_EQ(summary.send, 3u);
  EXPECT_EQ(summary.fetch, 2u);
  EXPECT_EQ(summary.both, 1u);
  // same ends above the plan's own five, so the summary adds counts from elsewhere in the plan to
  // it.
  EXPECT_EQ(summary.same, 9u) << "the plan's own count plus records and update base";
  EXPECT_EQ(summary.odd, plan.odd) << "in the plan's order";

  // Keys come in a fixed order (send, fetch, same, both, odd), and each odd name is a two-element
  // list of path and reason.
  EXPECT_EQ(first_plan_json(summary).dump(),
            R"({"send":3,"fetch":2,"same":9,"both":1,"odd":[["b/a:b","This name can't be used in vostal."],)"
            R"(["a/CON","This name can't be used on this computer."]]})");
}

TEST(FirstPlanSummary, AnEmptyPlanAnswersZerosAndAnEmptyList) {
  // Nothing in the plan still gives every key, with zeros and an empty list.
  EXPECT_EQ(first_plan_json(summarize_plan(Plan{})).dump(), R"({"send":0,"fetch":0,"same":0,"both":0,"odd":[]})");
}

}  // namespace
}  // namespace vostal

// The plan from the three sides: on-demand lists, moves, the comparison of every
// path (in byte order wherever the order can matter), the removal hold and the final
// order of the items.
#include "engine/plan.h"

#include <algorithm>

#include "engine/compare.h"
#include "engine/moves.h"
#include "engine/plan_work.h"
#include "engine/removal_hold.h"
#include "lib/text.h"

namespace vostal {

namespace {

// Every path of the three sides once, by its number: those in step are counted in the
// order they come, the others are given back in ascending byte order to be compared. A
// folder at rest sorts nothing.
std::vector<PlanWork::Index> paths_to_compare(PlanWork& w) {
  std::vector<PlanWork::Index> paths;
  for (PlanWork::Index i = 0; i < w.sides.path_count(); ++i) {
    // A moved file's old path is left without sides.
    if (w.local_at(i) == nullptr && w.base_at(i) == nullptr && w.remote_at(i) == nullptr) continue;
    if (!count_if_in_step(w, i)) paths.push_back(i);
  }
  std::sort(paths.begin(), paths.end(),
            [&w](PlanWork::Index a, PlanWork::Index b) { return w.path_of(a) < w.path_of(b); });
  return paths;
}

void seed_taken_files(PlanWork& w) {
  if (!w.fold) return;
  for (PlanWork::Index i = 0; i < w.sides.path_count(); ++i) {
    if (w.local_at(i) != nullptr) w.taken_files.try_emplace(to_lower(w.path_of(i)), w.path_of(i));
  }
}

}  // namespace

int kind_rank(PlanKind kind) {
  switch (kind) {
    case PlanKind::MoveHere:
      return 0;
    case PlanKind::MoveThere:
      return 1;
    case PlanKind::RecordBase:
    case PlanKind::UpdateBase:
    case PlanKind::Forget:
    case PlanKind::KeepThereOnly:
      return 2;
    case PlanKind::Fetch:
      return 3;
    case PlanKind::Send:
      return 4;
    case PlanKind::KeepBoth:
      return 5;
    case PlanKind::RemoveThere:
      return 6;
    case PlanKind::RemoveHere:
      return 7;
  }
  return 8;
}

void sort_plan_items(std::vector<PlanItem>& items) {
  // Often there is one kind only (a first sync sends everything): no sort, and none
  // of the merge buffer a stable sort takes.
  auto by_rank = [](const PlanItem& a, const PlanItem& b) { return kind_rank(a.kind) < kind_rank(b.kind); };
  if (std::is_sorted(items.begin(), items.end(), by_rank)) return;
  std::stable_sort(items.begin(), items.end(), by_rank);
}

PlanOutcome plan_from_sides(PlanInputs inputs, FileSystem& disk, const Clock& clock) {
  PlanWork w(std::move(inputs), disk, clock);
  const std::size_t scan_notes = w.plan.odd.size();

  plan_on_demand_lists(w);
  plan_drive_moves(w);
  plan_local_moves(w);

  seed_taken_files(w);
  for (PlanWork::Index i : paths_to_compare(w)) compare_path(w, i);

  // The plan's own notes follow the scan's, in path order.
  std::stable_sort(w.plan.odd.begin() + static_cast<std::ptrdiff_t>(scan_notes), w.plan.odd.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const bool delete_answer = apply_removal_hold(w);
  sort_plan_items(w.plan.items);
  w.plan.scanned.folders = std::move(w.scan.folders);
  w.plan.scanned.untouchable = std::move(w.scan.untouchable);
  return {std::move(w.plan), delete_answer};
}

}  // namespace vostal

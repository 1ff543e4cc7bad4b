// The removal hold, side by side: removals here (gone_here) and in the drive (gone_there).
#include "engine/removal_hold.h"

namespace vostal {

namespace {

PlanItem bare_item(PlanKind kind, const std::string& path) {
  PlanItem item;
  item.kind = kind;
  item.path = path;
  return item;
}

void plan_removals_there(PlanWork& w) {
  for (const auto& path : w.gone_here) w.plan.items.push_back(bare_item(PlanKind::RemoveThere, path));
}

void plan_removals_here(PlanWork& w) {
  for (auto& item : w.gone_there) w.plan.items.push_back(std::move(item));
}

// Removed here, many of them.
void hold_gone_here(PlanWork& w) {
  if (!w.answer) {
    w.plan.held = w.gone_here;
  } else if (*w.answer == answer_restore) {
    // The drive's copies come back here.
    for (const auto& path : w.gone_here) w.plan.items.push_back(bare_item(PlanKind::Fetch, path));
  } else {
    plan_removals_there(w);
  }
}

// Removed in the drive, many of them.
void hold_gone_there(PlanWork& w) {
  if (!w.answer) {
    for (const auto& item : w.gone_there) w.plan.held_in.push_back(item.path);
  } else if (*w.answer == answer_restore) {
    // Forgotten now, the local files are new to the next plan and go back to the drive.
    for (auto& item : w.gone_there) {
      item.kind = PlanKind::Forget;
      w.plan.items.push_back(std::move(item));
    }
    w.plan.again = true;
  } else {
    plan_removals_here(w);
  }
}

}  // namespace

bool is_massive(std::size_t n, std::size_t rows) { return n > 50 || (n >= 10 && rows < 4 * n); }

bool apply_removal_hold(PlanWork& w) {
  const bool here_massive = is_massive(w.gone_here.size(), w.base_rows);
  const bool there_massive = is_massive(w.gone_there.size(), w.base_rows);

  if (!here_massive && !there_massive) {
    plan_removals_there(w);
    plan_removals_here(w);
    return w.answer.has_value();
  }

  w.plan.clear_answer = w.answer.has_value();
  if (here_massive) {
    hold_gone_here(w);
  } else {
    plan_removals_there(w);
  }
  if (there_massive) {
    hold_gone_there(w);
  } else {
    plan_removals_here(w);
  }
  return false;
}

}  // namespace vostal

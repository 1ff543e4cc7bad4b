// apply_plan, in this order: the records and moves (base records, moves, forgets), the fetches,
// the sends, the keeps and removals (kept pairs, removals on either side), the answer clean-up,
// the files-on-demand upkeep, the folders.
#include "engine/apply_plan.h"

#include <algorithm>
#include <vector>

#include "engine/actions.h"
#include "engine/folder_step.h"
#include "engine/on_demand_folder.h"
#include "engine/one_file.h"
#include "engine/removal_hold.h"
#include "engine/session_paths.h"
#include "engine/transfer_phases.h"
#include "lib/shown_texts.h"

namespace vostal {

namespace {

// The plan's items split by who carries them out, each list in the plan's order.
struct ItemGroups {
  std::vector<const PlanItem*> records_and_moves;
  std::vector<const PlanItem*> fetches;
  std::vector<const PlanItem*> sends;
  std::vector<const PlanItem*> keeps_and_removals;
};

ItemGroups group_items(const Plan& plan) {
  ItemGroups groups;
  for (const PlanItem& item : plan.items) {
    switch (item.kind) {
      case PlanKind::RecordBase:
      case PlanKind::UpdateBase:
      case PlanKind::MoveHere:
      case PlanKind::MoveThere:
      case PlanKind::Forget:
      case PlanKind::KeepThereOnly:
        groups.records_and_moves.push_back(&item);
        break;
      case PlanKind::Fetch:
        groups.fetches.push_back(&item);
        break;
      case PlanKind::Send:
        groups.sends.push_back(&item);
        break;
      case PlanKind::KeepBoth:
      case PlanKind::RemoveThere:
      case PlanKind::RemoveHere:
        groups.keeps_and_removals.push_back(&item);
        break;
    }
  }
  return groups;
}

Report start_report(Plan& plan) {
  Report report;
  report.same = plan.same;
  report.held = plan.held.size();
  report.held_in = plan.held_in.size();
  report.big = plan.big;
  report.odd = std::move(plan.odd);
  report.again = plan.again;
  return report;
}

Result<void> apply_each(Session& session, const std::vector<const PlanItem*>& items, Report& report,
                        const Progress& progress) {
  for (const PlanItem* item : items) {
    if (auto ok = apply_item(session, *item, report, progress); !ok) return ok;
  }
  return {};
}

// The same, with each run of RecordBase items carried out together, and the plan's compact
// records in their places among them: a first turn over a folder already in step records
// every file.
Result<void> apply_records_and_moves(Session& session, const Plan& plan, const std::vector<const PlanItem*>& items,
                                     Report& report, const Progress& progress) {
  const PlanRecords& records = plan.records;
  std::size_t next_record = 0;
  // The records placed before the item with this number in the plan's items.
  auto records_before = [&](std::size_t item_number) -> Result<void> {
    std::size_t end = next_record;
    while (end < records.size() && records[end].before <= item_number) ++end;
    if (end == next_record) return {};
    auto done = apply_records(session, records, next_record, end, report);
    next_record = end;
    return done;
  };
  auto is_record = [](const PlanItem* item) { return item->kind == PlanKind::RecordBase; };
  for (auto it = items.begin(); it != items.end();) {
    if (auto ok = records_before(static_cast<std::size_t>(*it - plan.items.data())); !ok) return ok;
    if (!is_record(*it)) {
      if (auto ok = apply_item(session, **it, report, progress); !ok) return ok;
      ++it;
      continue;
    }
    // A run ends where a record comes between.
    auto run_end = std::next(it);
    while (run_end != items.end() && is_record(*run_end) &&
           (next_record == records.size() ||
            records[next_record].before > static_cast<std::size_t>(*run_end - plan.items.data()))) {
      ++run_end;
    }
    if (auto ok = apply_records(session, std::span<const PlanItem* const>(it, run_end), report); !ok) return ok;
    it = run_end;
  }
  return apply_records(session, records, next_record, records.size(), report);
}

void hydrate_pinned(Session& session, const Plan& plan, Report& report, const Progress& progress) {
  OnDemandFolder& on_demand = *session.on_demand;
  const std::size_t n = std::min(plan.to_hydrate.size(), hydrations_per_turn);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& path = plan.to_hydrate[i];
    progress(std::string(shown::fetching) + path);
    if (auto done = on_demand.hydrate(local_path(session, path)); done) {
      ++report.fetched;
    } else {
      report.problems.emplace_back(path, "It could not be brought to this computer: " + sync_error_text(done.error()));
    }
  }
  if (plan.to_hydrate.size() > hydrations_per_turn) report.again = true;
}

void retry_identities(Session& session) {
  auto retries = std::move(session.identity_retry);
  session.identity_retry.clear();
  for (const auto& [path, identity] : retries) {
    const auto& [id, sha] = identity;
    auto base = session.db.base_by_path(path);
    if (!base || !*base || (*base)->sha != sha) continue;
    mark_placeholder_synced(session, path, id, sha);
  }
}

// Only while the sync root is connected; every failure but a hydration's is let go.
void on_demand_upkeep_step(Session& session, const Plan& plan, Report& report, const Progress& progress) {
  if (!session.on_demand_connected) return;
  OnDemandFolder& on_demand = *session.on_demand;
  hydrate_pinned(session, plan, report, progress);
  for (const std::string& path : plan.to_dehydrate) {
    auto base = session.db.base_by_path(path);
    if (!base || !*base) continue;
    const std::filesystem::path file = local_path(session, path);
    // Freed content comes back from the drive file the record names: this path's own, which
    // another name of the same file (a hard link, gone by now) may have written over.
    if (auto facts = on_demand.placeholder_state(file); facts && facts->id != (*base)->id)
      (void)on_demand.mark_in_sync(file, (*base)->id, (*base)->sha, recorded_stat(**base));
    if (on_demand.dehydrate(file, (*base)->sha)) ++report.freed;
  }
  for (const std::string& folder : plan.pin_reset) (void)on_demand.reset_pin(local_path(session, folder));
  for (const MarkEntry& mark : plan.to_mark) {
    // Checked against the base row right at the mark: an edit since the plan is not marked.
    auto base = session.db.base_by_path(mark.path);
    if (!base || !*base) continue;
    (void)on_demand.mark_in_sync(local_path(session, mark.path), mark.id, mark.sha, recorded_stat(**base));
  }
  retry_identities(session);
}

}  // namespace

Result<Report> apply_plan(Session& session, Plan plan, const Progress& progress) {
  Report report = start_report(plan);
  const ItemGroups groups = group_items(plan);

  if (auto ok = apply_records_and_moves(session, plan, groups.records_and_moves, report, progress); !ok)
    return fail(std::move(ok.error()));
  // Written: the records and the scan's table they read go before the rest of the turn.
  plan.records.clear();
  if (auto ok = fetch_phase(session, groups.fetches, report, progress); !ok) return fail(std::move(ok.error()));
  if (!report.full) {
    if (auto ok = send_phase(session, groups.sends, report, progress); !ok) return fail(std::move(ok.error()));
  }
  if (auto ok = apply_each(session, groups.keeps_and_removals, report, progress); !ok)
    return fail(std::move(ok.error()));
  if (plan.clear_answer) {
    if (auto ok = session.db.meta_set(answer_key, std::nullopt); !ok) return fail(std::move(ok.error()));
  }
  on_demand_upkeep_step(session, plan, report, progress);
  if (auto ok = folder_step(session, report, plan); !ok) return fail(std::move(ok.error()));
  return report;
}

}  // namespace vostal

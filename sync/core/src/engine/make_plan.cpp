// make_plan: the listing stage, the scan and the state database's reads around
// the comparison of the three sides.
#include "engine/listing_refresh.h"
#include "engine/plan.h"
#include "engine/plan_work.h"
#include "engine/removal_hold.h"
#include "engine/session.h"
#include "engine/session_paths.h"

namespace vostal {

namespace {

Result<PlanInputs> read_inputs(Session& session) {
  PlanInputs in;
  auto scan = scan_local(session.config.root, session.config.rules, scan_lister(session), session.last_scan);
  if (!scan) return fail(std::move(scan.error()));
  session.last_scan = scan->files.scan_size();
  take_scan(in, std::move(*scan));
  // Rows go straight from SQLite's texts into the tables, with no list of rows between.
  auto base = session.db.base_each([&in](const BaseRowView& row) { in.sides.add_base(row); });
  if (!base) return fail(std::move(base.error()));
  auto remote = session.db.remote_each([&in](const RemoteRowView& row) { in.sides.add_remote(row); });
  if (!remote) return fail(std::move(remote.error()));
  auto answer = session.db.meta_get(answer_key);
  if (!answer) return fail(std::move(answer.error()));

  in.root = session.config.root;
  in.config = session.config;
  in.fold = session.fold;
  in.on_demand_active = session.on_demand_connected && session.config.on_demand;
  in.on_demand = session.on_demand;
  in.answer = std::move(*answer);
  return in;
}

}  // namespace

Result<Plan> make_plan(Session& session) {
  if (auto listed = refresh_listing(session); !listed) return fail(std::move(listed.error()));
  auto inputs = read_inputs(session);
  if (!inputs) return fail(std::move(inputs.error()));
  PlanOutcome outcome = plan_from_sides(std::move(*inputs), *session.disk, *session.clock);
  if (outcome.delete_answer) {
    if (auto removed = session.db.meta_set(answer_key, std::nullopt); !removed) return fail(std::move(removed.error()));
  }
  return std::move(outcome.plan);
}

}  // namespace vostal

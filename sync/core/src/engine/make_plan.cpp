// make_plan: the listing stage, the scan and the state database's reads around
// the comparison of the three sides.
#include "engine/listing_refresh.h"
#include "engine/plan.h"
#include "engine/plan_work.h"
#include "engine/removal_hold.h"
#include "engine/resident_rows.h"
#include "engine/session.h"
#include "engine/session_paths.h"

namespace vostal {

namespace {

// The rows the Session keeps while the tables stand where they stood when those were
// read; after the Session's own writes alone, the kept rows with those rows read again;
// read anew otherwise.
Result<std::shared_ptr<const ResidentRows>> current_rows(Session& session) {
  if (session.rows) {
    auto stamp = session.db.rows_stamp();
    if (!stamp) return fail(std::move(stamp.error()));
    if (*stamp == session.rows->stamp()) return session.rows;
    // Changed in place only while no plan of an earlier turn still reads them.
    if (session.rows.use_count() == 1) {
      auto caught_up = session.rows->catch_up(session.db, *stamp);
      if (!caught_up) {
        session.rows.reset();
        return fail(std::move(caught_up.error()));
      }
      if (*caught_up) return session.rows;
    }
  }
  // The old rows go first: two copies at once would double the memory they take.
  session.rows.reset();
  auto rows = ResidentRows::read(session.db);
  if (!rows) return fail(std::move(rows.error()));
  session.rows = *rows;
  return session.rows;
}

Result<PlanInputs> read_inputs(Session& session) {
  PlanInputs in;
  auto scan = scan_local(session.config.root, session.config.rules, scan_lister(session), session.last_scan);
  if (!scan) return fail(std::move(scan.error()));
  session.last_scan = scan->files.scan_size();
  take_scan(in, std::move(*scan));
  auto rows = current_rows(session);
  if (!rows) return fail(std::move(rows.error()));
  in.sides.add_rows(std::move(*rows));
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

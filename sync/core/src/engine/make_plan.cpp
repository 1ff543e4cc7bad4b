// make_plan: the listing stage, the scan (beside a full listing) and the state database's
// reads around the comparison of the three sides.
#include <optional>
#include <thread>

#include "engine/listing_refresh.h"
#include "engine/plan.h"
#include "engine/plan_work.h"
#include "engine/removal_hold.h"
#include "engine/resident_rows.h"
#include "engine/session.h"
#include "engine/session_paths.h"
#include "platform/threads.h"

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

Result<ScanResult> scan_folder(Session& session) {
  return scan_local(session.config.root, session.config.rules, scan_lister(session), session.last_scan);
}

// The listing brought up to date, then the folder scanned. A full listing (the first turn, or
// after the drive reset its change feed) takes long over a big drive, and the scan needs
// nothing from it: the folder is scanned meanwhile on a thread of its own. The listing
// reads neither the folder nor the settings the scan reads.
Result<ScanResult> list_and_scan(Session& session) {
  auto cursor = prepare_listing(session);
  if (!cursor) return fail(std::move(cursor.error()));
  if (*cursor) {
    if (auto listed = update_listing(session, *cursor); !listed) return fail(std::move(listed.error()));
    return scan_folder(session);
  }
  std::optional<Result<ScanResult>> scanned;
  std::thread scanning = spawn_joinable([&] { scanned.emplace(scan_folder(session)); });
  auto listed = update_listing(session, std::nullopt);
  scanning.join();
  if (!listed) return fail(std::move(listed.error()));
  return std::move(*scanned);
}

Result<PlanInputs> read_inputs(Session& session, ScanResult scan) {
  PlanInputs in;
  session.last_scan = scan.files.scan_size();
  take_scan(in, std::move(scan));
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
  auto scan = list_and_scan(session);
  if (!scan) return fail(std::move(scan.error()));
  auto inputs = read_inputs(session, std::move(*scan));
  if (!inputs) return fail(std::move(inputs.error()));
  PlanOutcome outcome = plan_from_sides(std::move(*inputs), *session.disk, *session.clock);
  if (outcome.delete_answer) {
    if (auto removed = session.db.meta_set(answer_key, std::nullopt); !removed) return fail(std::move(removed.error()));
  }
  return std::move(outcome.plan);
}

}  // namespace vostal

// make_plan: the listing stage, the scan (beside a full listing) and the state database's
// reads around the comparison of the three sides.
#include <cstdint>
#include <optional>
#include <thread>

#include "engine/listing_refresh.h"
#include "engine/plan.h"
#include "engine/plan_work.h"
#include "engine/removal_hold.h"
#include "engine/resident_rows.h"
#include "engine/session.h"
#include "engine/session_paths.h"
#include "lib/hash.h"
#include "lib/rules.h"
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

// With no base row, the comparison reads every local file the drive may hold at its path
// (to match it, or to send it): such files are worth hashing before it asks. Not where files on
// demand may have placeholders, whose content reading would fetch.
bool hash_early(Session& session) {
  if (session.on_demand_connected || session.config.on_demand) return false;
  auto counts = session.db.rows_counts();
  return counts && counts->first == 0;
}

// Hashes what the comparison would read of the scan's files: settled, within the size limit,
// synced by the settings. A file that changed while it was read gets no hash here.
EarlyHashes hash_scanned(const Session& session, const ScanResult& scan) {
  EarlyHashes early;
  const LocalFiles& files = scan.files;
  const Config& config = session.config;
  // As the comparison's own limit: none at 0, and saturating rather than wrapping.
  const std::uint64_t mb = config.rules.max_mb;
  const std::uint64_t limit = mb > UINT64_MAX / 1'048'576 ? UINT64_MAX : mb * 1'048'576;
  early.place_by_path.assign(files.path_count(), PlanRecords::kNoSha);
  early.shas.reserve(files.size());
  for (LocalFiles::Index i = 0; i < files.path_count(); ++i) {
    const LocalFile* file = files.file(i);
    if (file == nullptr || !is_settled(file->mtime, *session.clock)) continue;
    if (mb > 0 && file->size > limit) continue;
    const std::string_view path = files.path(i);
    if (is_skipped(config, path) || rules_match_path(config.rules, path, true)) continue;
    const LocalFact fact = files.fact(i);
    auto hash = hash_file(*session.disk, fact.path);
    if (!hash || !local_unchanged(*session.disk, fact)) continue;
    PlanRecords::Sha sha;
    if (!sha_from_text(*hash, sha)) continue;
    early.place_by_path[i] = static_cast<std::uint32_t>(early.shas.size());
    early.shas.push_back(sha);
  }
  return early;
}

// What the folder holds, read on a thread of its own beside a full listing.
struct FolderRead {
  Result<ScanResult> scan = fail(SyncError::io_text("the folder was not scanned"));
  EarlyHashes early;
};

// The listing brought up to date, then the folder scanned. A full listing (the first turn, or
// after the drive reset its change feed) takes long over a big drive, and the scan needs
// nothing from it: the folder is scanned meanwhile on a thread of its own, and, where no file
// has a base row yet, hashed. The listing reads neither the folder nor the settings the scan
// reads.
Result<FolderRead> list_and_scan(Session& session) {
  auto cursor = prepare_listing(session);
  if (!cursor) return fail(std::move(cursor.error()));
  FolderRead read;
  if (*cursor) {
    if (auto listed = update_listing(session, *cursor); !listed) return fail(std::move(listed.error()));
    read.scan = scan_folder(session);
    return read;
  }
  const bool early = hash_early(session);
  std::thread scanning = spawn_joinable([&] {
    read.scan = scan_folder(session);
    if (read.scan && early) read.early = hash_scanned(session, *read.scan);
  });
  auto listed = update_listing(session, std::nullopt);
  scanning.join();
  if (!listed) return fail(std::move(listed.error()));
  return read;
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
  auto read = list_and_scan(session);
  if (!read) return fail(std::move(read.error()));
  if (!read->scan) return fail(std::move(read->scan.error()));
  auto inputs = read_inputs(session, std::move(*read->scan));
  if (!inputs) return fail(std::move(inputs.error()));
  inputs->early = std::move(read->early);
  PlanOutcome outcome = plan_from_sides(std::move(*inputs), *session.disk, *session.clock);
  if (outcome.delete_answer) {
    if (auto removed = session.db.meta_set(answer_key, std::nullopt); !removed) return fail(std::move(removed.error()));
  }
  return std::move(outcome.plan);
}

}  // namespace vostal

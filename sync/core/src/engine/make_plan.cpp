// make_plan: the listing stage, the scan (beside a full listing) and the state database's
// reads around the comparison of the three sides.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engine/changed_hashes.h"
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

// The folder scanned; the files changed since the last scan began offered to `recent` as
// they are found.
Result<ScanResult> scan_folder(Session& session, RecentFiles* recent = nullptr) {
  session.last_scan_began = file_change_clock_nanos();
  return scan_local(session.config.root, session.config.rules, scan_lister(session), session.last_scan, recent);
}

constexpr std::size_t kMostHashThreads = 8;

// Threads that hash at once, this one included.
std::size_t hash_threads() { return std::min(usable_cores(), kMostHashThreads); }

// What the local side alone tells of whether the comparison reads a file: settled, within the
// size limit, synced by the settings.
bool worth_reading(const Config& config, const Clock& clock, std::string_view path, std::uint64_t size,
                   std::uint64_t mtime) {
  return is_settled(mtime, clock) && !over_size_limit(config, size) && !is_skipped(config, path) &&
         !rules_match_path(config.rules, path, true);
}

bool worth_reading(const Session& session, std::string_view path, std::uint64_t size, std::uint64_t mtime) {
  return worth_reading(session.config, *session.clock, path, size, mtime);
}

// Asked on the scan's thread while the other thread may refresh the computer folders the
// settings name: it reads a copy of the settings taken before. A file found worth reading
// here that the comparison does not read is dropped then. The clock outlives the scan.
ChangedHashes::Worth worth_hashing(const Session& session) {
  return [config = std::make_shared<const Config>(session.config), clock = session.clock](std::string_view path,
                                                                                          const LocalFact& fact) {
    return worth_reading(*config, *clock, path, fact.size, fact.mtime);
  };
}

// What a later turn hashes of its changed files while it scans: none where files on demand
// may have placeholders, whose reading would fetch, nor before a scan of this Session told
// when it began.
std::unique_ptr<ChangedHashes> hashes_beside_scan(Session& session) {
  if (session.on_demand_connected || session.config.on_demand || session.last_scan_began == 0) return nullptr;
  // The scan keeps a core busy.
  const std::size_t beside = std::max<std::size_t>(hash_threads(), 2) - 1;
  return std::make_unique<ChangedHashes>(*session.disk, session.last_scan_began, worth_hashing(session), beside,
                                         hash_threads());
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
  early.place_by_path.assign(files.path_count(), PlanRecords::kNoSha);
  early.shas.reserve(files.size());
  for (LocalFiles::Index i = 0; i < files.path_count(); ++i) {
    const LocalFile* file = files.file(i);
    if (file == nullptr || !worth_reading(session, files.path(i), file->size, file->mtime)) continue;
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

// Joins its thread however the scope that started it is left: by a return, a failure or
// an exception.
class JoinedThread {
 public:
  explicit JoinedThread(std::thread thread) : thread_(std::move(thread)) {}
  JoinedThread(JoinedThread&&) = default;
  JoinedThread& operator=(JoinedThread&&) = delete;
  ~JoinedThread() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// What the folder and the tables hold, read side by side.
struct SidesRead {
  Result<ScanResult> scan = fail(SyncError::io_text("the folder was not scanned"));
  EarlyHashes early;
  // The base and drive rows where they were read beside the scan; null: still to read.
  std::shared_ptr<const ResidentRows> rows;
  // The changed files the scan found, being hashed; null where it offered none.
  std::unique_ptr<ChangedHashes> changed;
};

// A turn after the first: the drive and the folder's identity checked, the feed replayed and
// the kept rows brought up to date on a thread of their own while this one scans the folder.
// Neither reads what the other writes: the scan reads the folder's files and the settings
// (read again before), the other thread the drive, the state database, the folder's marker
// and its temporary folder (which the scan passes over), and it writes the computer folders
// of the settings, which the scan does not read. A failure there is the turn's failure,
// whatever the scan met: a folder that is not the one set up is told as such.
Result<SidesRead> replay_beside_scan(Session& session, std::int64_t cursor) {
  SidesRead read;
  read.changed = hashes_beside_scan(session);
  Result<void> listed = fail(SyncError::io_text("the listing was not brought up to date"));
  Result<std::shared_ptr<const ResidentRows>> rows = fail(SyncError::io_text("the rows were not read"));
  {
    JoinedThread listing(spawn_joinable([&] {
      listed = check_drive_and_folder(session);
      if (listed) listed = update_listing(session, cursor);
      if (listed) rows = current_rows(session);
    }));
    read.scan = scan_folder(session, read.changed.get());
  }
  if (read.changed && read.changed->offered() == 0) read.changed.reset();
  if (!listed) return fail(std::move(listed.error()));
  if (!rows) return fail(std::move(rows.error()));
  read.rows = std::move(*rows);
  return read;
}

// The first turn, or after the drive reset its change feed: a full listing takes long over
// a big drive, and the scan needs nothing from it. The folder is scanned meanwhile on a
// thread of its own and, where no file has a base row yet, hashed. The listing reads
// neither the folder nor the settings the scan reads.
Result<SidesRead> list_beside_scan(Session& session) {
  SidesRead read;
  const bool early = hash_early(session);
  Result<void> listed = {};
  {
    JoinedThread scanning(spawn_joinable([&] {
      read.scan = scan_folder(session);
      if (read.scan && early) read.early = hash_scanned(session, *read.scan);
    }));
    listed = update_listing(session, std::nullopt);
  }
  if (!listed) return fail(std::move(listed.error()));
  return read;
}

// The listing brought up to date, the folder scanned, and the rows read, as much of it at
// once as can be.
Result<SidesRead> list_and_scan(Session& session) {
  reload_session(session);
  auto cursor = session.db.cursor_get();
  if (!cursor) return fail(std::move(cursor.error()));
  if (*cursor) return replay_beside_scan(session, **cursor);
  // A first sight of the folder may make it and its marker: before the scan.
  if (auto checked = check_drive_and_folder(session); !checked) return fail(std::move(checked.error()));
  return list_beside_scan(session);
}

// Fewer changed files than this are left to the comparison, which hashes each as it meets
// it: threads would cost more than they save.
constexpr std::size_t kHashTogether = 32;

// The local files the comparison will read, by path number in ascending order: changed
// since their base row or without one, settled, within the size limit, synced by the
// settings, and not still being taken in by the drive. None where files on demand may have
// placeholders, whose reading would fetch.
std::vector<PlanSides::Index> changed_files(const Session& session, const PlanInputs& in) {
  std::vector<PlanSides::Index> indexes;
  if (session.on_demand_connected || session.config.on_demand) return indexes;
  const PlanSides& sides = in.sides;
  const Config& config = session.config;
  for (PlanSides::Index i = 0; i < sides.path_count(); ++i) {
    if (sides.unchanged_as_added(i)) continue;  // told without reading the sides again
    const LocalFile* l = sides.local(i);
    if (l == nullptr) continue;
    const BaseRow* b = sides.base(i);
    if (b != nullptr && local_unchanged_against(*b, *l)) continue;
    const RemoteRow* r = sides.remote(i);
    if (r != nullptr && (!r->sha.present() || over_size_limit(config, r->size))) continue;
    if (!worth_reading(session, sides.path(i), l->size, l->mtime)) continue;
    indexes.push_back(i);
  }
  return indexes;
}

// After a batch of edits, the changed files are hashed on a few threads at once before the
// comparison, most of them while the scan went on, each hash kept at its file's path; the
// comparison meets them in its own order as before. A file that changed while it was read
// gets no hash here. With few changed files, only those the scan's threads took are.
void hash_changed(Session& session, PlanInputs& in, std::unique_ptr<ChangedHashes> offered) {
  if (!in.early.place_by_path.empty()) return;  // hashed beside the listing already
  // Most turns find fewer changed files than that at once, and none offered: no pass over
  // every path then.
  if (!offered && in.sides.local_files() - in.sides.local_unchanged() < kHashTogether) return;
  const std::vector<PlanSides::Index> indexes = changed_files(session, in);
  const bool together = indexes.size() >= kHashTogether;
  if (!offered) {
    if (!together) return;
    offered = std::make_unique<ChangedHashes>(*session.disk, 0, nullptr, 0, hash_threads());
  }
  const std::vector<std::optional<ChangedHashes::Sha>> hashes =
      offered->finish(indexes, in.sides.local_table(), together);
  offered.reset();
  for (std::size_t k = 0; k < indexes.size(); ++k) {
    if (!hashes[k]) continue;
    if (in.early.place_by_path.empty()) in.early.place_by_path.assign(in.sides.path_count(), PlanRecords::kNoSha);
    in.early.place_by_path[indexes[k]] = static_cast<std::uint32_t>(in.early.shas.size());
    in.early.shas.push_back(*hashes[k]);
  }
}

Result<PlanInputs> read_inputs(Session& session, ScanResult scan, std::shared_ptr<const ResidentRows> rows) {
  PlanInputs in;
  session.last_scan = scan.files.scan_size();
  take_scan(in, std::move(scan));
  if (!rows) {
    auto read = current_rows(session);
    if (!read) return fail(std::move(read.error()));
    rows = std::move(*read);
  }
  in.sides.add_rows(std::move(rows), &session.row_path_numbers);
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
  auto inputs = read_inputs(session, std::move(*read->scan), std::move(read->rows));
  if (!inputs) return fail(std::move(inputs.error()));
  inputs->early = std::move(read->early);
  hash_changed(session, *inputs, std::move(read->changed));
  PlanOutcome outcome = plan_from_sides(std::move(*inputs), *session.disk, *session.clock);
  if (outcome.delete_answer) {
    if (auto removed = session.db.meta_set(answer_key, std::nullopt); !removed) return fail(std::move(removed.error()));
  }
  return std::move(outcome.plan);
}

}  // namespace vostal

// apply_item for each kind of planned action, and record_problem.
#include "engine/actions.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <vector>

#include "api/drive.h"
#include "engine/conflict_names.h"
#include "engine/local_trash.h"
#include "engine/one_file.h"
#include "engine/session.h"
#include "engine/session_paths.h"
#include "lib/shown_texts.h"
#include "lib/text.h"
#include "platform/home_trash.h"
#include "platform/local_time.h"
#include "platform/rename.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// What one kind's steps need besides the item.
struct ItemContext {
  // The context lives only for one apply_item call and holds references, so none of these may be
  // kept past it; disk and clock are the session's own, taken from it in apply_item.
  Session& session;
  const PlanItem& item;
  Report& report;
  const Progress& progress;
  FileSystem& disk;
  const Clock& clock;

  // A progress that holds no target gets nothing, though the caller has already built the line.
  void tell(const std::string& line) const {
    if (progress) progress(line);
  }
  // The item waits for the next pass; nothing is wrong.
  Result<void> not_now() const {
    // Success is returned so that apply_item records no problem; only the report's again flag
    // marks the item as waiting.
    report.again = true;
    return {};
  }
};

// A 409 answer carries the drive's current entry at the path; keeping it lets the next pass plan with it.
Result<void> store_current_entry(Session& session, const nlohmann::json& answer, const std::string& path) {
  // An answer without a current object stores nothing and succeeds; the caller still treats the
  // 409 as not now.
  if (!answer.is_object() || !answer.contains("current")) return {};
  auto current = remote_entry_from_json(answer["current"], path);
  if (!current) return {};
  return session.db.remote_upsert(*current);
}

// Does nothing and succeeds when the drive has no row at the path or the item lacks its local fact
// or hash; only a written row counts as same.
Result<void> record_base(const ItemContext& c) {
  auto row = c.session.db.remote_by_path(c.item.path);
  if (!row) return fail(std::move(row.error()));
  if (!*row || !c.item.local || !c.item.sha) return {};
  BaseEntry base{c.item.path, (*row)->id, *c.item.sha, c.item.local->size,
                 static_cast<std::int64_t>(c.item.local->mtime)};
  if (auto written = c.session.db.base_upsert(base); !written) return written;
  // Marked only after the base row is written, with the drive row's id and the item's hash.
  mark_placeholder_synced(c.session, c.item.path, (*row)->id, *c.item.sha);
  c.report.same += 1;
  return {};
}

// Rows written per transaction: few commits, and the write-ahead log stays small.
constexpr std::size_t kRecordsPerTransaction = 8192;

// One transaction's worth of records, marked once their rows are committed.
Result<void> record_bases(Session& session, std::span<const PlanItem* const> items, Report& report) {
  // The two vectors stay parallel: entry i of the returned ids belongs to recorded[i], so items
  // skipped below must be left out of both.
  std::vector<BaseRecord> records;
  std::vector<const PlanItem*> recorded;
  records.reserve(items.size());
  recorded.reserve(items.size());
  for (const PlanItem* item : items) {
    if (!item->local || !item->sha) continue;
    records.push_back({item->path, *item->sha, item->local->size, static_cast<std::int64_t>(item->local->mtime)});
    recorded.push_back(item);
  }
  auto ids = session.db.base_record_all(records);
  // A failed transaction is reported against the batch's first path, or an empty path when nothing
  // was recorded; record_problem lets Server, Io and Full errors through as success, so the next
  // batch still runs.
  if (!ids)
    return record_problem(recorded.empty() ? std::string_view() : recorded.front()->path, std::move(ids.error()),
                          report);
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    const std::string& id = (*ids)[i];
    if (id.empty()) continue;  // the drive has no file there now: nothing was recorded
    mark_placeholder_synced(session, recorded[i]->path, id, *recorded[i]->sha);
    report.same += 1;
  }
  return {};
}

// The same for compact records: their texts are read in place, each hash written out once
// into a buffer of the transaction's.
Result<void> record_compact(Session& session, const PlanRecords& records, std::size_t first, std::size_t count,
                            Report& report) {
  // Sized up front and never grown, so the string_views that rows keep into these buffers stay
  // valid through base_record_all and the marking loop below.
  std::vector<std::array<char, 64>> shas(count);
  std::vector<BaseRecord> rows;
  rows.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = first + k;
    const LocalFile* file = records.file(i);
    // Each hash is written as 64 characters into its own buffer, and the view covers all 64.
    records.sha_text(i, shas[k].data());
    rows.push_back({records.path(i), std::string_view(shas[k].data(), shas[k].size()), file->size,
                    static_cast<std::int64_t>(file->mtime)});
  }
  // The returned ids line up with rows by index, as in record_bases.
  auto ids = session.db.base_record_all(rows);
  if (!ids)
    return record_problem(rows.empty() ? std::string_view() : rows.front().path, std::move(ids.error()), report);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const std::string& id = (*ids)[k];
    if (id.empty()) continue;  // the drive has no file there now: nothing was recorded
    mark_placeholder_synced(session, rows[k].path, id, rows[k].sha);
    report.same += 1;
  }
  return {};
}

// Keeps the base row's id and hash and refreshes only size and mtime; the item counts as same even
// when there is no base row or local fact to update.
Result<void> update_base(const ItemContext& c) {
  auto base = c.session.db.base_by_path(c.item.path);
  if (!base) return fail(std::move(base.error()));
  if (*base && c.item.local) {
    BaseEntry updated = **base;
    updated.size = c.item.local->size;
    updated.lmtime = static_cast<std::int64_t>(c.item.local->mtime);
    if (auto written = c.session.db.base_upsert(updated); !written) return written;
    mark_placeholder_synced(c.session, c.item.path, updated.id, updated.sha);
  }
  c.report.same += 1;
  return {};
}

Result<void> fetch(const ItemContext& c) {
  c.tell(std::string(shown::fetching) + c.item.path);
  // fetch_file answers false when the file cannot be fetched now, which makes the item wait rather
  // than fail.
  auto done = fetch_file(c.session, c.item.path, c.item.local);
  if (!done) return fail(std::move(done.error()));
  if (!*done) return c.not_now();
  c.report.fetched += 1;
  return {};
}

Result<void> send(const ItemContext& c) {
  // Without a local fact or hash there is nothing to send, and nothing is counted.
  if (!c.item.local || !c.item.sha) return {};
  c.tell(std::string(shown::sending) + c.item.path);
  auto sent = send_file(c.session, c.item.path, *c.item.local, *c.item.sha, c.item.param.value_or(""));
  if (!sent) return fail(std::move(sent.error()));
  if (!*sent) return c.not_now();
  c.report.sent += 1;
  return {};
}

// Taken when anything lies at the candidate here, or the drive listing or the base knows it.
Result<bool> copy_name_taken(Session& session, const std::string& candidate) {
  // Checked in this order and the first hit wins; a database error ends the search as a failure.
  if (session.disk->something_at(local_path(session, candidate))) return true;
  auto remote = session.db.remote_by_path(candidate);
  if (!remote) return fail(std::move(remote.error()));
  if (*remote) return true;
  auto base = session.db.base_by_path(candidate);
  if (!base) return fail(std::move(base.error()));
  return base->has_value();
}

// Moves the local file aside under a free copy name, forgets the base, fetches the drive's version
// to the original path, then sends the moved file under the new name.
Result<void> keep_both(const ItemContext& c) {
  if (!c.item.local || !c.item.sha) return {};
  const LocalFact& fact = *c.item.local;
  // The file changed since the plan saw it: the next pass plans again.
  if (!local_unchanged(c.disk, fact)) return c.not_now();

  const LocalTime today = local_now(c.clock);
  const std::string label = copy_label(c.session.config.lang, c.session.config.device, today.month, today.day);
  auto free = free_copy_path(c.item.path, label,
                             [&](const std::string& candidate) { return copy_name_taken(c.session, candidate); });
  if (!free) return fail(std::move(free.error()));
  if (!*free) return fail(no_free_copy_name(c.item.path));
  const std::string new_path = **free;
  const std::string new_name = fs::path(new_path).filename().string();
  // The copy stays beside the original on disk, in the local file's own parent folder, with the
  // drive path's file name.
  const fs::path new_local = fs::path(fact.path).parent_path() / new_name;

  c.tell("Keeping both: " + c.item.path + " and " + new_name);
  // The name was free a moment ago; a file that took it since is never overwritten.
  if (auto moved = c.disk.rename_no_replace(fact.path, new_local); !moved) {
    // Another file took the name in the meantime: the item waits instead of failing.
    if (moved.error().os_code == EEXIST) return c.not_now();
    return moved;
  }
  // Forgetting the base after the rename leaves the original path with no base, so the fetch below
  // treats it as new.
  if (auto forgotten = c.session.db.base_delete(c.item.path); !forgotten) return forgotten;
  c.report.kept_both += 1;

  auto fetched = fetch_file(c.session, c.item.path, std::nullopt);
  if (!fetched) return fail(std::move(fetched.error()));
  // A fetch that cannot happen now still lets the copy be sent; the item is only marked to come
  // again.
  if (!*fetched) c.report.again = true;

  LocalFact copy{new_local.string(), fact.size, fact.mtime};
  // The size and mtime after the rename are used when the copy can be read; otherwise the facts
  // from before it stand.
  if (auto now = stat_local(c.disk, new_local)) {
    copy.size = now->size;
    copy.mtime = now->mtime;
  }
  // The copy is sent with the item's hash, the content the local file held when planned.
  auto sent = send_file(c.session, new_path, copy, *c.item.sha, "");
  if (!sent) return fail(std::move(sent.error()));
  if (!*sent) c.report.again = true;
  return {};
}

Result<void> remove_there(const ItemContext& c) {
  auto base = c.session.db.base_by_path(c.item.path);
  if (!base) return fail(std::move(base.error()));
  // No base row means the file was never known on both sides, so nothing is removed.
  if (!*base) return {};
  // Something has appeared at the local path since the plan: removing it on the drive now could
  // lose it.
  if (c.disk.something_at(local_path(c.session, c.item.path))) return c.not_now();

  c.tell("Removing from vostal (to Trash): " + c.item.path);
  // The delete names the base's hash, so the drive can refuse it when its content has changed
  // since.
  auto answer = delete_remote(c.session.api, c.item.path, (*base)->sha);
  if (!answer) return fail(std::move(answer.error()));
  const auto& [status, body] = *answer;
  // A 404 counts as done: the file is already gone, and both rows are dropped.
  if (status == 200 || status == 404) {
    if (auto gone = c.session.db.base_delete(c.item.path); !gone) return gone;
    if (auto gone = c.session.db.remote_delete_path(c.item.path); !gone) return gone;
    c.report.removed_there += 1;
    return {};
  }
  if (status == 409) {
    if (auto stored = store_current_entry(c.session, body, c.item.path); !stored) return stored;
    return c.not_now();
  }
  // Any other status becomes a server error, which apply_item records as a problem.
  return fail(SyncError::server(status, answer_error_text(body)));
}

bool is_dehydrated_placeholder(const OnDemandFolder& on_demand, const fs::path& path) {
  // A state that cannot be read counts as not dehydrated, so the file goes to a trash instead of
  // being removed.
  auto facts = on_demand.placeholder_state(path);
  return facts && facts->dehydrated;
}

// The recycle bin when the settings ask for it; the folder's own trash when that fails or is off.
Result<void> move_to_a_trash(const ItemContext& c, const fs::path& file) {
  // A failed move to the home trash falls back to the folder's own trash without reporting it.
  if (c.session.config.system_trash && move_to_home_trash(file, c.clock)) return {};
  auto kept = move_to_local_trash(c.disk, c.session.config.state_folder, c.item.path, file, c.clock);
  if (!kept) return fail(std::move(kept.error()));
  return {};
}

Result<void> remove_here(const ItemContext& c) {
  if (!c.item.local) return {};
  const LocalFact& fact = *c.item.local;
  if (!local_unchanged(c.disk, fact)) return c.not_now();
  if (is_dehydrated_placeholder(*c.session.on_demand, fact.path)) {
    // Nothing of the content is here, so there is nothing to keep in a trash.
    if (auto removed = c.disk.remove(fact.path); !removed) return removed;
  } else {
    c.tell("Removing here (to the trash): " + c.item.path);
    if (auto trashed = move_to_a_trash(c, fact.path); !trashed) return trashed;
  }
  if (auto gone = c.session.db.base_delete(c.item.path); !gone) return gone;
  c.report.removed_here += 1;
  c.session.check_folders = true;
  return {};
}

Result<void> rebase_row(Session& session, const std::string& from, const std::string& to) {
  auto base = session.db.base_by_path(from);
  if (!base) return fail(std::move(base.error()));
  // With no base row at from there is nothing to move, and the step succeeds.
  if (!*base) return {};
  BaseEntry moved = **base;
  moved.path = to;
  if (auto gone = session.db.base_delete(from); !gone) return gone;
  return session.db.base_upsert(moved);
}

Result<void> move_here(const ItemContext& c) {
  if (!c.item.local || !c.item.param) return {};
  const LocalFact& fact = *c.item.local;
  const std::string& to = *c.item.param;
  const fs::path destination = local_path(c.session, to);
  // Only when the session folds case and the paths differ in letter case alone, as with a.txt and
  // A.txt.
  const bool case_only = c.session.fold && to_lower(c.item.path) == to_lower(to);
  if (!local_unchanged(c.disk, fact)) return c.not_now();
  // An occupied destination makes the item wait, except for a case-only rename, whose destination
  // may be the file itself.
  if (c.disk.something_at(destination) && !case_only) return c.not_now();

  c.tell("Moving here: " + c.item.path + " -> " + to);
  // Refused before make_folders, which would otherwise be asked for the parent of an empty path.
  if (destination.empty()) return fail(SyncError::io(EINVAL));
  if (auto made = c.disk.make_folders(destination.parent_path()); !made) return made;
  // Only a change of letter case onto the very same file may go over what is at the destination.
  Result<void> moved = case_only && c.disk.same_file(fact.path, destination)
                           ? c.disk.rename_replace(fact.path, destination)
                           : c.disk.rename_no_replace(fact.path, destination);
  if (!moved) {
    if (moved.error().os_code == EEXIST) return c.not_now();
    return moved;
  }
  // The base row follows the file to its new path only after the rename has succeeded.
  if (auto rebased = rebase_row(c.session, c.item.path, to); !rebased) return rebased;
  c.report.moved += 1;
  c.session.check_folders = true;
  return {};
}

// Where the drive keeps the base row's file: at the item's path, or, when the drive moved it
// while it was renamed here, wherever its id is now.
Result<std::string> drive_path_of(const ItemContext& c, const BaseEntry& base) {
  auto here = c.session.db.remote_by_path(c.item.path);
  if (!here) return fail(std::move(here.error()));
  // A drive row at the item's path means the drive has not moved it.
  if (*here) return c.item.path;
  auto moved = c.session.db.remote_by_id(base.id);
  if (!moved) return fail(std::move(moved.error()));
  // With no row for the id either, the item's path is tried and the drive's answer decides.
  return *moved ? (*moved)->path : c.item.path;
}

Result<void> move_there(const ItemContext& c) {
  auto base = c.session.db.base_by_path(c.item.path);
  if (!base) return fail(std::move(base.error()));
  if (!*base || !c.item.local || !c.item.param) return {};
  const BaseEntry old = **base;
  const LocalFact& fact = *c.item.local;
  const std::string& to = *c.item.param;
  if (!local_unchanged(c.disk, fact)) return c.not_now();
  auto from = drive_path_of(c, old);
  if (!from) return fail(std::move(from.error()));
  // The content the drive holds as planned: the base's, or for a file not on the disk the
  // drive's own, which the comparison fetches after the move.
  const std::string expected = c.item.sha.value_or(old.sha);

  c.tell("Moving in vostal: " + *from + " -> " + to);
  auto answer = move_remote(c.session.api, *from, to, expected);
  if (!answer) return fail(std::move(answer.error()));
  const auto& [status, body] = *answer;
  // The base row moves to the new path with its old id and hash and the local file's size and
  // mtime, and the drive's row for that id is repathed to match.
  if (status == 200) {
    if (auto gone = c.session.db.base_delete(c.item.path); !gone) return gone;
    BaseEntry moved{to, old.id, old.sha, fact.size, static_cast<std::int64_t>(fact.mtime)};
    if (auto written = c.session.db.base_upsert(moved); !written) return written;
    auto row = c.session.db.remote_by_id(old.id);
    if (!row) return fail(std::move(row.error()));
    if (*row) {
      RemoteEntry entry = **row;
      entry.path = to;
      if (auto written = c.session.db.remote_upsert(entry); !written) return written;
    }
    c.report.moved += 1;
    return {};
  }
  if (status == 404) {
    // The drive has nothing at the source now: its stale row is dropped so the next pass plans
    // without it.
    if (auto gone = c.session.db.remote_delete_path(*from); !gone) return gone;
    return c.not_now();
  }
  if (status == 409) {
    // The drive's current entry at the source is stored for the next pass to plan with.
    if (auto stored = store_current_entry(c.session, body, *from); !stored) return stored;
    return c.not_now();
  }
  return fail(SyncError::server(status, answer_error_text(body)));
}

Result<void> forget(const ItemContext& c) { return c.session.db.base_delete(c.item.path); }

// Removes the local file outright, not to a trash, and only while the drive still has a row at the
// path; otherwise the item waits.
Result<void> keep_there_only(const ItemContext& c) {
  if (!c.item.local) return {};
  const LocalFact& fact = *c.item.local;
  if (!local_unchanged(c.disk, fact)) return c.not_now();
  auto row = c.session.db.remote_by_path(c.item.path);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return c.not_now();

  c.tell("Keeping in vostal only: " + c.item.path);
  if (auto removed = c.disk.remove(fact.path); !removed) return removed;
  if (auto gone = c.session.db.base_delete(c.item.path); !gone) return gone;
  c.report.cleared += 1;
  return {};
}

Result<void> carry_out(const ItemContext& c) {
  // A kind outside these cases falls through to success with nothing done.
  switch (c.item.kind) {
    case PlanKind::RecordBase:
      return record_base(c);
    case PlanKind::UpdateBase:
      return update_base(c);
    case PlanKind::Fetch:
      return fetch(c);
    case PlanKind::Send:
      return send(c);
    case PlanKind::KeepBoth:
      return keep_both(c);
    case PlanKind::RemoveThere:
      return remove_there(c);
    case PlanKind::RemoveHere:
      return remove_here(c);
    case PlanKind::MoveHere:
      return move_here(c);
    case PlanKind::MoveThere:
      return move_there(c);
    case PlanKind::Forget:
      return forget(c);
    case PlanKind::KeepThereOnly:
      return keep_there_only(c);
  }
  return {};
}

}  // namespace

// Full only sets the report's flag, Server and Io become a problem line for the path, and every
// other kind fails so that the caller stops.
Result<void> record_problem(std::string_view path, SyncError error, Report& report) {
  switch (error.kind) {
    case ErrorKind::Full:
      report.full = true;
      return {};
    case ErrorKind::Server:
    case ErrorKind::Io:
      report.problems.emplace_back(std::string(path), sync_error_text(error));
      return {};
    case ErrorKind::Offline:
    case ErrorKind::SignedOut:
    case ErrorKind::Db:
    case ErrorKind::Message:
      break;
  }
  return fail(std::move(error));
}

// Transactions of at most kRecordsPerTransaction items: 20000 items run as 8192, 8192 and 3616,
// and a failing batch ends the loop.
Result<void> apply_records(Session& session, std::span<const PlanItem* const> items, Report& report) {
  for (std::size_t first = 0; first < items.size(); first += kRecordsPerTransaction) {
    const std::size_t count = std::min(kRecordsPerTransaction, items.size() - first);
    if (auto done = record_bases(session, items.subspan(first, count), report); !done) return done;
  }
  return {};
}

// Covers the records from first up to but not including last, in batches of the same size.
Result<void> apply_records(Session& session, const PlanRecords& records, std::size_t first, std::size_t last,
                           Report& report) {
  for (; first < last; first += kRecordsPerTransaction) {
    const std::size_t count = std::min(kRecordsPerTransaction, last - first);
    if (auto done = record_compact(session, records, first, count, report); !done) return done;
  }
  return {};
}

Result<void> apply_item(Session& session, const PlanItem& item, Report& report, const Progress& progress) {
  // Once the drive is full nothing more is sent this turn.
  if (report.full && (item.kind == PlanKind::Send || item.kind == PlanKind::KeepBoth)) return {};
  ItemContext context{session, item, report, progress, *session.disk, *session.clock};
  auto done = carry_out(context);
  // A failed step passes through record_problem, so only errors of the kinds it does not keep
  // reach the caller.
  if (!done) return record_problem(item.path, std::move(done.error()), report);
  return {};
}

}  // namespace vostal

// Drive moves by file id, local moves of files not on the disk by the id they carry, and
// other local moves by (size, content), re-keying the plan's maps so the comparison meets
// each moved file under its new path only.
#include "engine/moves.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

#include "lib/text.h"

namespace vostal {

namespace {

using Index = PlanWork::Index;
using MovedPair = std::pair<std::string, std::string>;  // (base path, drive path)

// A move needs a new path that the base does not hold, and nothing in the drive moves
// while the plan is made: a drive row at a path with a base row can never be a move's
// destination, so only the other rows are indexed (in a folder at rest, none).
std::unordered_map<std::string_view, std::string_view> possible_destinations(const PlanWork& w) {
  std::unordered_map<std::string_view, std::string_view> idpath;
  for (Index i = 0; i < w.sides.path_count(); ++i) {
    const RemoteRow* r = w.remote_at(i);
    if (r != nullptr && w.base_at(i) == nullptr) idpath.emplace(r->id(), w.path_of(i));
  }
  return idpath;
}

std::vector<MovedPair> moved_pairs(const PlanWork& w) {
  std::vector<MovedPair> pairs;
  if (w.base_rows == 0) return pairs;  // a move starts from a base row: no index of the drive's ids
  const auto idpath = possible_destinations(w);
  if (idpath.empty()) return pairs;
  for (Index i = 0; i < w.sides.path_count(); ++i) {
    const BaseRow* b = w.base_at(i);
    if (b == nullptr) continue;
    auto it = idpath.find(b->id());
    if (it != idpath.end() && it->second != w.path_of(i)) pairs.emplace_back(w.path_of(i), it->second);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

bool case_only_change(const std::string& from, const std::string& to) { return to_lower(from) == to_lower(to); }

// The eight conditions under which a drive move is carried out here.
bool drive_move_possible(const PlanWork& w, const std::string& from, const std::string& to) {
  const Index f = w.find(from);
  const Index t = w.find(to);
  if (w.remote_at(f) != nullptr) return false;                           // 1. old path gone there
  if (w.base_at(t) != nullptr) return false;                             // 2. new path not synced yet
  if (w.is_untouchable(from) || w.is_untouchable(to)) return false;      // 3.
  if (w.skipped(from) || w.skipped(to)) return false;                    // 4.
  if (w.rules_match_file(from) || w.rules_match_file(to)) return false;  // 5.
  const LocalFile* l = w.local_at(f);                                    // 6. unchanged here
  const BaseRow* b = w.base_at(f);
  if (l == nullptr || b == nullptr || !local_unchanged_against(*b, *l)) return false;
  const bool free_here = (w.fold && case_only_change(from, to)) ||  // 7. destination free
                         (w.local_at(t) == nullptr && local_place_state(w.disk, w.root, to) == LocalPlace::Free);
  if (!free_here) return false;
  return !check_name_here(w.fold, to, CaseMap{}, w.taken_folders).has_value();  // 8.
}

void move_here(PlanWork& w, const std::string& from, const std::string& to) {
  const Index f = w.find(from);
  const Index t = w.find(to);
  PlanItem item;
  item.kind = PlanKind::MoveHere;
  item.path = from;
  item.param = to;
  item.local = w.sides.local_fact(f);
  w.plan.items.push_back(std::move(item));
  w.sides.move_local(f, t);
  w.sides.move_base(f, t);
}

// (size, sha) -> base paths whose local file is gone while the drive keeps their content.
using MissingByContent = std::map<std::pair<std::uint64_t, std::string>, std::vector<std::string>>;

MissingByContent missing_by_content(const PlanWork& w) {
  // Visited in path order, so which duplicate a move takes never depends on the tables' order.
  std::vector<Index> rows;
  for (Index i = 0; i < w.sides.path_count(); ++i) {
    if (w.base_at(i) != nullptr && w.local_at(i) == nullptr) rows.push_back(i);
  }
  std::sort(rows.begin(), rows.end(), [&w](Index a, Index b) { return w.path_of(a) < w.path_of(b); });
  MissingByContent missing;
  for (Index i : rows) {
    const std::string_view path = w.path_of(i);
    const BaseRow* b = w.base_at(i);
    if (w.is_untouchable(path) || w.skipped(path) || w.rules_match_file(path)) continue;
    if (!remote_agrees(*b, w.remote_at(i))) continue;
    missing[{b->size, b->sha.text()}].emplace_back(path);
  }
  return missing;
}

std::vector<Index> move_candidates(const PlanWork& w, const std::set<std::uint64_t>& sizes) {
  std::vector<Index> candidates;
  for (Index i = 0; i < w.sides.path_count(); ++i) {
    const LocalFile* l = w.local_at(i);
    if (l == nullptr) continue;
    const std::string_view q = w.path_of(i);
    if (w.base_at(i) != nullptr || w.remote_at(i) != nullptr || !sizes.contains(l->size)) continue;
    if (!w.time_settled(l->mtime) && !w.dehydrated(q)) continue;
    if (!is_valid_path(q) || w.skipped(q) || w.over_size_limit(l->size)) continue;
    candidates.push_back(i);
  }
  std::sort(candidates.begin(), candidates.end(), [&w](Index a, Index b) { return w.path_of(a) < w.path_of(b); });
  return candidates;
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The missing file with the same name when there is one, else the last of the list.
std::string take_source(std::vector<std::string>& list, std::string_view new_path) {
  auto it =
      std::find_if(list.begin(), list.end(), [&](const std::string& p) { return file_name(p) == file_name(new_path); });
  if (it == list.end()) it = std::prev(list.end());
  std::string p = std::move(*it);
  list.erase(it);
  return p;
}

void move_there(PlanWork& w, const std::string& p, Index q, const std::string& sha) {
  const Index from = w.find(p);
  PlanItem item;
  item.kind = PlanKind::MoveThere;
  item.path = p;
  item.param = w.path_of(q);
  item.local = w.sides.local_fact(q);
  item.sha = sha;
  w.plan.items.push_back(std::move(item));
  w.sides.move_base(from, q);
  w.sides.move_remote(from, q);
}

// A path whose move is planned only while it is none of these.
bool left_out(const PlanWork& w, std::string_view path) {
  return w.is_untouchable(path) || w.skipped(path) || w.rules_match_file(path);
}

// Base rows whose local file is gone, by the drive file id they name.
std::unordered_map<std::string_view, Index> gone_here_by_id(const PlanWork& w) {
  std::unordered_map<std::string_view, Index> gone;
  for (Index i = 0; i < w.sides.path_count(); ++i) {
    const BaseRow* b = w.base_at(i);
    if (b != nullptr && w.local_at(i) == nullptr && !b->id().empty() && !left_out(w, w.path_of(i)))
      gone.emplace(b->id(), i);
  }
  return gone;
}

// New local paths that hold a file whose content is not on the disk, in path order. The drive
// may hold a file there too: the same one, when it was moved there as well.
std::vector<Index> new_files_not_on_the_disk(const PlanWork& w) {
  std::vector<Index> found;
  for (const std::string& path : w.scan.dehydrated) {
    const Index q = w.find(path);
    const LocalFile* l = w.local_at(q);
    if (l == nullptr || w.base_at(q) != nullptr) continue;
    if (!is_valid_path(path) || left_out(w, path) || w.over_size_limit(l->size)) continue;
    found.push_back(q);
  }
  std::sort(found.begin(), found.end(), [&w](Index a, Index b) { return w.path_of(a) < w.path_of(b); });
  return found;
}

// Where the drive keeps the file of base row `from` now: at its own path, edited or not, or
// moved to a path that nothing else here holds. kNone when the drive has no such file.
Index drive_place_of(const PlanWork& w, Index from, const std::unordered_map<std::string_view, Index>& drive_ids) {
  const BaseRow* b = w.base_at(from);
  if (const RemoteRow* r = w.remote_at(from)) return same_id(*b, *r) ? from : PlanSides::kNone;
  auto it = drive_ids.find(b->id());
  if (it == drive_ids.end()) return PlanSides::kNone;
  const Index d = it->second;
  if (w.base_at(d) != nullptr || w.local_at(d) != nullptr || left_out(w, w.path_of(d))) return PlanSides::kNone;
  return d;
}

std::unordered_map<std::string_view, Index> drive_ids(const PlanWork& w) {
  std::unordered_map<std::string_view, Index> ids;
  for (Index i = 0; i < w.sides.path_count(); ++i) {
    if (const RemoteRow* r = w.remote_at(i)) ids.emplace(r->id(), i);
  }
  return ids;
}

// The move carries the drive's content as it is now: the move there expects it, and the
// comparison then meets a drive edit at the new path as any other.
void move_there_by_id(PlanWork& w, Index from, Index drive_at, Index q) {
  PlanItem item;
  item.kind = PlanKind::MoveThere;
  item.path = w.path_of(from);
  item.param = w.path_of(q);
  item.local = w.sides.local_fact(q);
  item.sha = w.remote_at(drive_at)->sha.text();
  w.plan.items.push_back(std::move(item));
  w.sides.move_base(from, q);
  w.sides.move_remote(drive_at, q);
}

}  // namespace

void plan_identity_moves(PlanWork& w) {
  if (!w.on_demand_active || w.scan.dehydrated.empty() || w.base_rows == 0) return;
  // Every base row had its local file, unchanged, as the rows were added: none is gone here.
  if (w.sides.local_unchanged() == w.base_rows) return;
  auto gone = gone_here_by_id(w);
  if (gone.empty()) return;
  const auto candidates = new_files_not_on_the_disk(w);
  if (candidates.empty()) return;
  const auto on_drive = drive_ids(w);
  for (Index q : candidates) {
    auto ph = w.on_demand->placeholder_state(w.sides.local_fact(q).path);
    // A file a program wrote into while nothing watched is no longer only the drive's.
    if (!ph || !ph->dehydrated || ph->keep_as_copy || ph->id.empty()) continue;
    auto it = gone.find(ph->id);
    if (it == gone.end()) continue;
    const Index from = it->second;
    // Its size and time are those of the file last synced: nothing here changed it.
    if (!local_unchanged_against(*w.base_at(from), *w.local_at(q))) continue;
    if (const RemoteRow* r = w.remote_at(q)) {
      // The drive holds the file under the same new name already (moved there too, or the
      // move there was cut short before it was recorded): nothing is left to move.
      if (r->id() != ph->id) continue;
      gone.erase(it);
      w.sides.move_base(from, q);
      continue;
    }
    const Index drive_at = drive_place_of(w, from, on_drive);
    if (drive_at == PlanSides::kNone) {
      // The drive removed the file: a removal of the renamed file, as of any file unchanged
      // here. Its content was never here, so nothing of the user's goes with it.
      if (on_drive.contains(w.base_at(from)->id())) continue;
      gone.erase(it);
      w.sides.move_base(from, q);
      continue;
    }
    if (!w.remote_at(drive_at)->sha.present()) continue;
    gone.erase(it);
    move_there_by_id(w, from, drive_at, q);
  }
}

void plan_drive_moves(PlanWork& w) {
  if (w.backup) return;
  for (const auto& [from, to] : moved_pairs(w)) {
    if (drive_move_possible(w, from, to)) move_here(w, from, to);
  }
}

void plan_local_moves(PlanWork& w) {
  MissingByContent missing = missing_by_content(w);
  if (missing.empty()) return;
  std::set<std::uint64_t> sizes;
  for (const auto& entry : missing) sizes.insert(entry.first.first);

  for (Index q : move_candidates(w, sizes)) {
    const std::uint64_t size = w.local_at(q)->size;
    LocalSha s = w.local_sha(q);
    if (!s.sha) continue;  // the comparison meets it again
    w.hashed[std::string(w.path_of(q))] = *s.sha;
    auto it = missing.find({size, *s.sha});
    if (it == missing.end() || it->second.empty()) continue;
    std::string p = take_source(it->second, w.path_of(q));
    move_there(w, p, q, *s.sha);
  }
}

}  // namespace vostal

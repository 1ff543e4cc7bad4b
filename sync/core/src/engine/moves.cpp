// Drive moves by file id and local moves by (size, content), re-keying the plan's
// maps so the comparison meets each moved file under its new path only.
#include "engine/moves.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "lib/text.h"

namespace vostal {

namespace {

using MovedPair = std::pair<std::string, std::string>;  // (base path, drive path)

// A move needs a new path that the base does not hold, and nothing in the drive moves
// while the plan is made: a drive row at a path with a base row can never be a move's
// destination, so only the other rows are indexed (in a folder at rest, none).
std::unordered_map<std::string_view, std::string_view> possible_destinations(const PlanWork& w) {
  std::unordered_map<std::string_view, std::string_view> idpath;
  for (const RemoteEntry& r : w.remote) {
    if (!w.base.contains(r.path)) idpath.emplace(r.id, r.path);
  }
  return idpath;
}

std::vector<MovedPair> moved_pairs(const PlanWork& w) {
  const auto idpath = possible_destinations(w);
  std::vector<MovedPair> pairs;
  if (idpath.empty()) return pairs;
  for (const BaseEntry& b : w.base) {
    auto it = idpath.find(b.id);
    if (it != idpath.end() && it->second != b.path) pairs.emplace_back(b.path, std::string(it->second));
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

bool case_only_change(const std::string& from, const std::string& to) { return to_lower(from) == to_lower(to); }

// The eight conditions under which a drive move is carried out here.
bool drive_move_possible(const PlanWork& w, const std::string& from, const std::string& to) {
  if (w.remote.contains(from)) return false;                             // 1. old path gone there
  if (w.base.contains(to)) return false;                                 // 2. new path not synced yet
  if (w.is_untouchable(from) || w.is_untouchable(to)) return false;      // 3.
  if (w.skipped(from) || w.skipped(to)) return false;                    // 4.
  if (w.rules_match_file(from) || w.rules_match_file(to)) return false;  // 5.
  const LocalFact* l = w.local_at(from);                                 // 6. unchanged here
  const BaseEntry* b = w.base_at(from);
  if (l == nullptr || b == nullptr || !local_unchanged_against(*b, *l)) return false;
  const bool free_here = (w.fold && case_only_change(from, to)) ||  // 7. destination free
                         (!w.local.contains(to) && local_place_state(w.disk, w.root, to) == LocalPlace::Free);
  if (!free_here) return false;
  return !check_name_here(w.fold, to, CaseMap{}, w.taken_folders).has_value();  // 8.
}

template <class Rows>
void rekey(Rows& rows, const std::string& from, const std::string& to) {
  auto node = rows.extract(rows.find(from));
  node.value().path = to;
  rows.insert(std::move(node));
}

void move_here(PlanWork& w, const std::string& from, const std::string& to) {
  const LocalFact& old_local = w.local.at(from);
  PlanItem item;
  item.kind = PlanKind::MoveHere;
  item.path = from;
  item.param = to;
  item.local = old_local;
  LocalFact moved{local_path(w.root, to), old_local.size, old_local.mtime};
  w.plan.items.push_back(std::move(item));
  w.local.erase(from);
  w.local.insert_or_assign(to, std::move(moved));
  rekey(w.base, from, to);
}

// (size, sha) -> base paths whose local file is gone while the drive keeps their content.
using MissingByContent = std::map<std::pair<std::uint64_t, std::string>, std::vector<std::string>>;

MissingByContent missing_by_content(const PlanWork& w) {
  // Visited in path order, so which duplicate a move takes never depends on hashing.
  std::vector<const BaseEntry*> rows;
  for (const BaseEntry& b : w.base) {
    if (!w.local.contains(b.path)) rows.push_back(&b);
  }
  std::sort(rows.begin(), rows.end(), [](const BaseEntry* a, const BaseEntry* b) { return a->path < b->path; });
  MissingByContent missing;
  for (const BaseEntry* b : rows) {
    if (w.is_untouchable(b->path) || w.skipped(b->path) || w.rules_match_file(b->path)) continue;
    if (!remote_agrees(*b, w.remote_at(b->path))) continue;
    missing[{b->size, b->sha}].push_back(b->path);
  }
  return missing;
}

std::vector<std::string> move_candidates(const PlanWork& w, const std::set<std::uint64_t>& sizes) {
  std::vector<std::string> candidates;
  for (const auto& [q, l] : w.local) {
    if (w.base.contains(q) || w.remote.contains(q) || !sizes.contains(l.size)) continue;
    if (!w.time_settled(l.mtime) && !w.scan.dehydrated.contains(q)) continue;
    if (!is_valid_path(q) || w.skipped(q) || w.over_size_limit(l.size)) continue;
    candidates.push_back(q);
  }
  std::sort(candidates.begin(), candidates.end());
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

void move_there(PlanWork& w, const std::string& p, const std::string& q, const std::string& sha) {
  PlanItem item;
  item.kind = PlanKind::MoveThere;
  item.path = p;
  item.param = q;
  item.local = w.local.at(q);
  item.sha = sha;
  w.plan.items.push_back(std::move(item));
  rekey(w.base, p, q);
  rekey(w.remote, p, q);
}

}  // namespace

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

  for (const auto& q : move_candidates(w, sizes)) {
    const LocalFact& l = w.local.at(q);
    LocalSha s = w.local_sha(l);
    if (!s.sha) continue;  // the comparison meets it again
    w.hashed[q] = *s.sha;
    auto it = missing.find({l.size, *s.sha});
    if (it == missing.end() || it->second.empty()) continue;
    std::string p = take_source(it->second, q);
    move_there(w, p, q, *s.sha);
  }
}

}  // namespace vostal

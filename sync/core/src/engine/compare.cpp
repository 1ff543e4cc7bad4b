// The per-path comparison: the pre-tests in their order, then the decision table of
// the folder's kind, then the item, count or note the table chose.
#include "engine/compare.h"

#include "engine/plan_table.h"

namespace vostal {

namespace {

using Index = PlanWork::Index;

PlanItem item_for(const PlanWork& w, PlanKind kind, Index index, const PathSides& s) {
  PlanItem item;
  item.kind = kind;
  item.path = w.path_of(index);
  if (s.l != nullptr) item.local = w.sides.local_fact(index);
  return item;
}

void add_item(PlanWork& w, PlanKind kind, Index index, const PathSides& s, std::optional<std::string> sha,
              std::optional<std::string> param = std::nullopt) {
  PlanItem item = item_for(w, kind, index, s);
  item.sha = std::move(sha);
  item.param = std::move(param);
  w.plan.items.push_back(std::move(item));
}

// A local file the drive holds as it is, to be recorded: kept compactly. A first turn
// over a folder in step has one for each of its files, so room for that many is made once.
bool add_record(PlanWork& w, Index index, const std::string& sha) {
  PlanRecords& records = w.plan.records;
  if (records.empty() && w.base_rows == 0) records.reserve(w.sides.local_files());
  const auto before = static_cast<std::uint32_t>(w.plan.items.size());
  // The hash made before the plan is shared rather than kept twice.
  const std::uint32_t early = w.early_sha(index);
  PlanRecords::Sha given;
  if (early != PlanRecords::kNoSha && sha_from_text(sha, given) && given == records.sha(early)) {
    records.add(index, early, before);
    return true;
  }
  return records.add(index, sha, before);
}

void count_same(PlanWork& w, std::string_view path, const PathSides& s) {
  w.plan.same += 1;
  if (w.backup || !w.on_demand_active || w.plan.to_mark.size() >= to_mark_cap) return;
  if (w.scan.plain_files.contains(std::string(path))) {
    w.plan.to_mark.push_back({std::string(path), std::string(s.b->id()), s.b->sha.text()});
  }
}

// The hash, where given, is the caller's no more: the item takes it.
void carry_out(PlanWork& w, Index index, const PathSides& s, Verdict v, std::string* h) {
  const std::string_view path = w.path_of(index);
  auto hash = [h] { return h ? std::optional<std::string>(std::move(*h)) : std::nullopt; };
  switch (v) {
    case Verdict::NeedHash:
    case Verdict::Nothing:
      return;
    case Verdict::Same:
      return count_same(w, path, s);
    case Verdict::RecordBaseBaseSha:
      return add_item(w, PlanKind::RecordBase, index, s, s.b->sha.text());
    case Verdict::RecordBaseHash:
      if (s.l != nullptr && h != nullptr && add_record(w, index, *h)) return;
      return add_item(w, PlanKind::RecordBase, index, s, hash());
    case Verdict::UpdateBase:
      return add_item(w, PlanKind::UpdateBase, index, s, hash());
    case Verdict::Fetch:
      return w.plan_fetch(index);
    case Verdict::SendBaseSha:
      return add_item(w, PlanKind::Send, index, s, hash(), s.b->sha.text());
    case Verdict::SendRemoteSha:
      return add_item(w, PlanKind::Send, index, s, hash(), s.r->sha.text());
    case Verdict::SendEmpty:
      return add_item(w, PlanKind::Send, index, s, hash(), std::string());
    case Verdict::KeepBoth:
      return add_item(w, PlanKind::KeepBoth, index, s, hash());
    case Verdict::RemoveHere:
      w.gone_there.push_back(item_for(w, PlanKind::RemoveHere, index, s));
      return;
    case Verdict::GoneHere:
      // A folder or link in its place is no removal: the drive's removal would wait
      // for it to go, pass after pass.
      if (const LocalPlace place = local_place_state(w.disk, w.root, path);
          place == LocalPlace::Folder || place == LocalPlace::Occupied) {
        return w.note(path, std::string(note_occupied));
      }
      if (w.parent_settled(path)) {
        w.gone_here.emplace_back(path);
      } else {
        w.plan.again = true;  // the folder around it is still changing: maybe a move in progress
      }
      return;
    case Verdict::Forget:
      return add_item(w, PlanKind::Forget, index, s, std::nullopt);
    case Verdict::KeepThereOnly:
      return add_item(w, PlanKind::KeepThereOnly, index, s, std::nullopt);
    case Verdict::NoteStaysThere:
      return w.note(path, std::string(note_stays_there));
  }
}

// A change the files-on-demand layer cannot tell apart from missing content goes beside the
// drive's version, as an edit on both sides does.
bool kept_as_copy(const PlanWork& w, Index index) {
  auto ph = w.on_demand->placeholder_state(w.sides.local_fact(index).path);
  return ph && ph->keep_as_copy;
}

bool passes_on_demand_tests(const PlanWork& w, const std::string& path) {
  return !w.is_untouchable(path) && !w.skipped(path) && !w.rules_match_file(path);
}

}  // namespace

void plan_on_demand_lists(PlanWork& w) {
  if (!w.on_demand_active) return;
  for (const auto& path : w.scan.to_hydrate) {
    if (passes_on_demand_tests(w, path)) w.plan.to_hydrate.push_back(path);
  }
  for (const auto& path : w.scan.to_dehydrate) {
    if (!passes_on_demand_tests(w, path)) continue;
    const Index index = w.find(path);
    if (in_step(w.base_at(index), w.local_at(index), w.remote_at(index))) {
      w.plan.to_dehydrate.push_back(path);
    }
  }
  w.plan.pin_reset = w.scan.pin_reset;
}

bool count_if_in_step(PlanWork& w, Index index) {
  if (w.on_demand_active && !w.backup) return false;
  // Told as the rows were added, unless a move changed the path's sides since.
  if (const std::optional<bool> known = w.sides.in_step_as_added(index)) {
    if (!*known) return false;
  } else {
    const BaseRow* b = w.base_at(index);
    const RemoteRow* r = w.remote_at(index);
    if (!in_step(b, w.local_at(index), r) || !same_id(*b, *r)) return false;
  }
  if (w.paths_left_out) {
    const std::string_view path = w.path_of(index);
    if (w.is_untouchable(path) || w.rules_match_file(path) || w.skipped(path)) return false;
  }
  // What compare_path gives such a path: the same, over the size limit or not.
  w.plan.same += 1;
  return true;
}

void compare_path(PlanWork& w, Index index) {
  const std::string_view path = w.path_of(index);
  if (w.is_untouchable(path)) return;
  if (w.rules_match_file(path)) return;

  const PathSides s{w.base_at(index), w.local_at(index), w.remote_at(index)};

  if (w.skipped(path)) return carry_out(w, index, s, skipped_table(s), nullptr);

  if (s.r != nullptr && !s.r->sha.present()) return;  // the drive has not finished taking it in

  if ((s.l && w.over_size_limit(s.l->size)) || (s.r && w.over_size_limit(s.r->size))) {
    if (in_step(s.b, s.l, s.r)) {
      w.plan.same += 1;
    } else {
      w.plan.big += 1;
    }
    return;
  }

  const bool unchanged = s.b && s.l && local_unchanged_against(*s.b, *s.l);
  if (s.l && !unchanged && !w.time_settled(s.l->mtime) && !w.dehydrated(path)) {
    w.plan.again = true;  // still being written
    return;
  }

  const bool valid = s.b != nullptr || is_valid_path(path);
  auto table = w.backup ? backup_table : two_way_table;
  Verdict v = table(s, nullptr, valid);
  if (v != Verdict::NeedHash) return carry_out(w, index, s, v, nullptr);

  std::optional<std::string> h = w.plan_local_hash(index);
  if (!h) return;
  v = table(s, &*h, valid);
  if (v == Verdict::SendBaseSha && kept_as_copy(w, index)) v = Verdict::KeepBoth;
  carry_out(w, index, s, v, &*h);
}

}  // namespace vostal

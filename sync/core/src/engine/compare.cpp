// The per-path comparison: the pre-tests in their order, then the decision table of
// the folder's kind, then the item, count or note the table chose.
#include "engine/compare.h"

#include "engine/plan_table.h"

namespace vostal {

namespace {

PlanItem item_for(PlanKind kind, const std::string& path, const LocalFact* l) {
  PlanItem item;
  item.kind = kind;
  item.path = path;
  if (l != nullptr) item.local = *l;
  return item;
}

void add_item(PlanWork& w, PlanKind kind, const std::string& path, const PathSides& s, std::optional<std::string> sha,
              std::optional<std::string> param = std::nullopt) {
  PlanItem item = item_for(kind, path, s.l);
  item.sha = std::move(sha);
  item.param = std::move(param);
  w.plan.items.push_back(std::move(item));
}

void count_same(PlanWork& w, const std::string& path, const PathSides& s) {
  w.plan.same += 1;
  if (w.backup || !w.on_demand_active || w.plan.to_mark.size() >= to_mark_cap) return;
  if (w.scan.plain_files.contains(path)) w.plan.to_mark.push_back({path, s.b->id, s.b->sha});
}

void carry_out(PlanWork& w, const std::string& path, const PathSides& s, Verdict v, const std::string* h) {
  auto hash = [h] { return h ? std::optional<std::string>(*h) : std::nullopt; };
  switch (v) {
    case Verdict::NeedHash:
    case Verdict::Nothing:
      return;
    case Verdict::Same:
      return count_same(w, path, s);
    case Verdict::RecordBaseBaseSha:
      return add_item(w, PlanKind::RecordBase, path, s, s.b->sha);
    case Verdict::RecordBaseHash:
      return add_item(w, PlanKind::RecordBase, path, s, hash());
    case Verdict::UpdateBase:
      return add_item(w, PlanKind::UpdateBase, path, s, hash());
    case Verdict::Fetch:
      return w.plan_fetch(path, s.l);
    case Verdict::SendBaseSha:
      return add_item(w, PlanKind::Send, path, s, hash(), s.b->sha);
    case Verdict::SendRemoteSha:
      return add_item(w, PlanKind::Send, path, s, hash(), s.r->sha.value_or(std::string()));
    case Verdict::SendEmpty:
      return add_item(w, PlanKind::Send, path, s, hash(), std::string());
    case Verdict::KeepBoth:
      return add_item(w, PlanKind::KeepBoth, path, s, hash());
    case Verdict::RemoveHere:
      w.gone_there.push_back(item_for(PlanKind::RemoveHere, path, s.l));
      return;
    case Verdict::GoneHere:
      // A folder or link in its place is no removal: the drive's removal would wait
      // for it to go, pass after pass.
      if (const LocalPlace place = local_place_state(w.disk, w.root, path);
          place == LocalPlace::Folder || place == LocalPlace::Occupied) {
        return w.note(path, std::string(note_occupied));
      }
      if (w.parent_settled(path)) {
        w.gone_here.push_back(path);
      } else {
        w.plan.again = true;  // the folder around it is still changing: maybe a move in progress
      }
      return;
    case Verdict::Forget:
      return add_item(w, PlanKind::Forget, path, s, std::nullopt);
    case Verdict::KeepThereOnly:
      return add_item(w, PlanKind::KeepThereOnly, path, s, std::nullopt);
    case Verdict::NoteStaysThere:
      return w.note(path, std::string(note_stays_there));
  }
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
    if (in_step(w.base_at(path), w.local_at(path), w.remote_at(path))) {
      w.plan.to_dehydrate.push_back(path);
    }
  }
  w.plan.pin_reset = w.scan.pin_reset;
}

void compare_path(PlanWork& w, const std::string& path) {
  if (w.is_untouchable(path)) return;
  if (w.rules_match_file(path)) return;

  const PathSides s{w.base_at(path), w.local_at(path), w.remote_at(path)};

  if (w.skipped(path)) return carry_out(w, path, s, skipped_table(s), nullptr);

  if (s.r != nullptr && !s.r->sha) return;  // the drive has not finished taking it in

  if ((s.l && w.over_size_limit(s.l->size)) || (s.r && w.over_size_limit(s.r->size))) {
    if (in_step(s.b, s.l, s.r)) {
      w.plan.same += 1;
    } else {
      w.plan.big += 1;
    }
    return;
  }

  const bool unchanged = s.b && s.l && local_unchanged_against(*s.b, *s.l);
  if (s.l && !unchanged && !w.time_settled(s.l->mtime) && !w.scan.dehydrated.contains(path)) {
    w.plan.again = true;  // still being written
    return;
  }

  const bool valid = s.b != nullptr || is_valid_path(path);
  auto table = w.backup ? backup_table : two_way_table;
  Verdict v = table(s, nullptr, valid);
  if (v != Verdict::NeedHash) return carry_out(w, path, s, v, nullptr);

  std::optional<std::string> h = w.plan_local_hash(path, *s.l);
  if (!h) return;
  carry_out(w, path, s, table(s, &*h, valid), &*h);
}

}  // namespace vostal

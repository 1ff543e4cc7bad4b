// The plan from the three sides: on-demand lists, moves, the comparison of every
// path (in byte order wherever the order can matter), the removal hold and the final
// order of the items.
#include "engine/plan.h"

#include <algorithm>

#include "engine/compare.h"
#include "engine/moves.h"
#include "engine/plan_work.h"
#include "engine/removal_hold.h"
#include "lib/text.h"

namespace vostal {

namespace {

// Every path of the three sides once, by its number: those in step are counted in the
// order they come, the others are given back in ascending byte order to be compared. A
// folder at rest sorts nothing.
std::vector<PlanWork::Index> paths_to_compare(PlanWork& w) {
  std::vector<PlanWork::Index> paths;
  for (PlanWork::Index i = 0; i < w.sides.path_count(); ++i) {
    // A moved file's old path is left without sides.
    if (w.local_at(i) == nullptr && w.base_at(i) == nullptr && w.remote_at(i) == nullptr) continue;
    if (!count_if_in_step(w, i)) paths.push_back(i);
  }
  std::sort(paths.begin(), paths.end(),
            [&w](PlanWork::Index a, PlanWork::Index b) { return w.path_of(a) < w.path_of(b); });
  return paths;
}

void seed_taken_files(PlanWork& w) {
  if (!w.fold) return;
  for (PlanWork::Index i = 0; i < w.sides.path_count(); ++i) {
    if (w.local_at(i) != nullptr) w.taken_files.try_emplace(to_lower(w.path_of(i)), w.path_of(i));
  }
}

// Gives each record its place in the items once they are sorted: after every item ranked
// before records, and among the others of their rank in the order all were planned.
void place_records(Plan& plan) {
  if (plan.records.empty()) return;
  const int rank = kind_rank(PlanKind::RecordBase);
  const std::vector<PlanItem>& items = plan.items;
  std::size_t ahead = 0;
  for (const PlanItem& item : items) ahead += kind_rank(item.kind) < rank ? 1 : 0;
  // Records were planned in order, so their old places only grow.
  std::size_t seen = 0;
  std::size_t of_rank = 0;
  plan.records.replace([&](std::uint32_t before) {
    for (; seen < before; ++seen) of_rank += kind_rank(items[seen].kind) == rank ? 1 : 0;
    return static_cast<std::uint32_t>(ahead + of_rank);
  });
}

constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

bool sha_from_text(std::string_view text, PlanRecords::Sha& sha) {
  if (text.size() != 2 * sha.size()) return false;
  for (std::size_t i = 0; i < sha.size(); ++i) {
    const int high = hex_value(text[2 * i]);
    const int low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    sha[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return true;
}

void sha_to_text(const PlanRecords::Sha& sha, char* out) {
  for (std::size_t k = 0; k < sha.size(); ++k) {
    out[2 * k] = kHexDigits[sha[k] >> 4];
    out[2 * k + 1] = kHexDigits[sha[k] & 0x0F];
  }
}

std::uint32_t PlanRecords::keep_sha(std::string_view text) {
  Sha sha;
  if (!sha_from_text(text, sha)) return kNoSha;
  shas_.push_back(sha);
  return static_cast<std::uint32_t>(shas_.size() - 1);
}

bool PlanRecords::add(Index path, std::string_view sha, std::uint32_t before) {
  const std::uint32_t place = keep_sha(sha);
  if (place == kNoSha) return false;
  add(path, place, before);
  return true;
}

void PlanRecords::sha_text(std::size_t i, char* out) const { sha_to_text(shas_[records_[i].sha], out); }

std::string PlanRecords::sha_text(std::size_t i) const {
  char text[64];
  sha_text(i, text);
  return std::string(text, sizeof text);
}

PlanItem PlanRecords::item(std::size_t i) const {
  PlanItem item;
  item.kind = PlanKind::RecordBase;
  item.path = path(i);
  item.local = fact(i);
  item.sha = sha_text(i);
  return item;
}

void PlanRecords::clear() {
  std::vector<Record>().swap(records_);
  std::vector<Sha>().swap(shas_);
  files_ = LocalFiles();
}

std::vector<PlanItem> all_plan_items(const Plan& plan) {
  std::vector<PlanItem> all;
  all.reserve(plan.items.size() + plan.records.size());
  std::size_t r = 0;
  for (std::size_t k = 0; k < plan.items.size(); ++k) {
    for (; r < plan.records.size() && plan.records[r].before <= k; ++r) all.push_back(plan.records.item(r));
    all.push_back(plan.items[k]);
  }
  for (; r < plan.records.size(); ++r) all.push_back(plan.records.item(r));
  return all;
}

int kind_rank(PlanKind kind) {
  switch (kind) {
    case PlanKind::MoveHere:
      return 0;
    case PlanKind::MoveThere:
      return 1;
    case PlanKind::RecordBase:
    case PlanKind::UpdateBase:
    case PlanKind::Forget:
    case PlanKind::KeepThereOnly:
      return 2;
    case PlanKind::Fetch:
      return 3;
    case PlanKind::Send:
      return 4;
    case PlanKind::KeepBoth:
      return 5;
    case PlanKind::RemoveThere:
      return 6;
    case PlanKind::RemoveHere:
      return 7;
  }
  return 8;
}

void sort_plan_items(std::vector<PlanItem>& items) {
  // Often there is one kind only (a first sync sends everything): no sort, and none
  // of the merge buffer a stable sort takes.
  auto by_rank = [](const PlanItem& a, const PlanItem& b) { return kind_rank(a.kind) < kind_rank(b.kind); };
  if (std::is_sorted(items.begin(), items.end(), by_rank)) return;
  std::stable_sort(items.begin(), items.end(), by_rank);
}

PlanOutcome plan_from_sides(PlanInputs inputs, FileSystem& disk, const Clock& clock) {
  PlanWork w(std::move(inputs), disk, clock);
  const std::size_t scan_notes = w.plan.odd.size();

  plan_on_demand_lists(w);
  plan_drive_moves(w);
  plan_identity_moves(w);
  plan_local_moves(w);
  // Nothing looks a path up by its text from here on.
  w.sides.drop_path_lookup();

  seed_taken_files(w);
  for (PlanWork::Index i : paths_to_compare(w)) compare_path(w, i);

  // The plan's own notes follow the scan's, in path order.
  std::stable_sort(w.plan.odd.begin() + static_cast<std::ptrdiff_t>(scan_notes), w.plan.odd.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const bool delete_answer = apply_removal_hold(w);
  place_records(w.plan);
  sort_plan_items(w.plan.items);
  if (!w.plan.records.empty()) w.plan.records.set_files(w.sides.take_local());
  w.plan.scanned.folders = std::move(w.scan.folders);
  w.plan.scanned.untouchable = std::move(w.scan.untouchable);
  return {std::move(w.plan), delete_answer};
}

}  // namespace vostal

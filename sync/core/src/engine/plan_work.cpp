// The per-path helpers of a plan: untouchable and skipped paths, the size limit,
// settling, reading local content and planning a fetch.
#include "engine/plan_work.h"

#include <cerrno>
#include <limits>

#include "lib/hash.h"
#include "lib/rules.h"
#include "lib/text.h"

namespace vostal {

namespace {

constexpr std::uint64_t bytes_per_mb = 1'048'576;

}  // namespace

PlanWork::PlanWork(PlanInputs inputs, FileSystem& disk_, const Clock& clock_)
    : root(std::move(inputs.root)),
      config(std::move(inputs.config)),
      fold(inputs.fold),
      on_demand_active(inputs.on_demand_active),
      on_demand(std::move(inputs.on_demand)),
      backup(config.pair.has_value() && config.pair->backup),
      answer(std::move(inputs.answer)),
      scan(std::move(inputs.scan)),
      disk(disk_),
      clock(clock_),
      sides(std::move(inputs.sides)),
      early(std::move(inputs.early)),
      untouchable(scan.untouchable),
      base_rows(sides.base_rows()),
      paths_left_out(!untouchable.empty() || !skips_nothing(config) || !rules_match_nothing(config.rules)) {
  plan.odd = scan.odd;
  plan.records.set_shas(std::move(early.shas));
  if (fold) {
    for (const auto& f : scan.folders) taken_folders.try_emplace(to_lower(f), f);
  }
}

void take_scan(PlanInputs& inputs, ScanResult scan) {
  inputs.sides = PlanSides(std::move(scan.files));
  inputs.scan = std::move(scan);
}

bool PlanWork::is_untouchable(std::string_view path) const { return untouchable.covers(path); }

bool PlanWork::skipped(std::string_view path) const { return is_skipped(config, path); }

bool PlanWork::rules_match_file(std::string_view path) const { return rules_match_path(config.rules, path, true); }

bool over_size_limit(const Config& config, std::uint64_t size) {
  const std::uint64_t mb = config.rules.max_mb;
  if (mb == 0 || mb > std::numeric_limits<std::uint64_t>::max() / bytes_per_mb) return false;
  return size > mb * bytes_per_mb;
}

bool PlanWork::time_settled(std::uint64_t unix_nanos) const {
  if (is_settled(unix_nanos, clock)) return true;
  // A time far ahead (a camera with a wrong clock, an unpacked archive) would
  // otherwise keep the file unsettled, and the folder passing, for ever.
  const std::int64_t now = clock.unix_nanos();
  return unix_nanos > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ||
         static_cast<std::int64_t>(unix_nanos) - now > future_settle_nanos;
}

bool PlanWork::parent_settled(std::string_view path) const {
  std::vector<std::string> parents = parent_folders(path);
  // Nearest folder first, the root last.
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    if (auto facts = disk.entry_at(local_path(root, *it))) return time_settled(facts->mtime);
  }
  if (auto facts = disk.entry_at(root)) return time_settled(facts->mtime);
  return true;
}

bool PlanWork::dehydrated(std::string_view path) const {
  return !scan.dehydrated.empty() && scan.dehydrated.contains(std::string(path));
}

namespace {

// A file that cannot be hashed is one that "can't be read", but where the disk underneath is full
// (its missing content could not be brought to it): the system's own words say that, as they do
// for other failures.
std::string unreadable_note(const SyncError& failure) {
  if (failure.os_code == ENOSPC || failure.os_code == EDQUOT) return sync_error_text(failure);
  return std::string(note_unreadable);
}

}  // namespace

LocalSha PlanWork::local_sha(Index index) const {
  const LocalFact l = sides.local_fact(index);
  auto ph = on_demand->placeholder_state(l.path);
  if (ph && ph->dehydrated && ph->in_sync && !ph->sha.empty()) {
    // The stored sha stands for content that is not on the disk; reading it would fetch it.
    if (local_unchanged(disk, l)) return {ph->sha, false};
    return {std::nullopt, false};
  }
  auto h = hash_file(disk, l.path);
  if (!h) {
    const bool vanished = h.error().os_code == ENOENT || h.error().os_code == ENOTDIR;
    return {std::nullopt, !vanished, std::move(h.error())};
  }
  if (!local_unchanged(disk, l)) return {std::nullopt, false};  // changed while it was read
  return {std::move(*h), false};
}

std::optional<std::string> PlanWork::plan_local_hash(Index index) {
  const std::string_view path = sides.path(index);
  if (!hashed.empty()) {
    if (auto it = hashed.find(std::string(path)); it != hashed.end()) return it->second;
  }
  if (const std::uint32_t made = early.place(index); made != PlanRecords::kNoSha) {
    std::string text(64, '0');
    sha_to_text(plan.records.sha(made), text.data());
    return text;
  }
  // The comparison meets each path once: its own hashes need no keeping.
  LocalSha s = local_sha(index);
  if (s.sha) return s.sha;
  if (s.failed) {
    note(path, unreadable_note(s.failure));
  } else {
    plan.again = true;
  }
  return std::nullopt;
}

void PlanWork::plan_fetch(Index index) {
  const std::string_view path = sides.path(index);
  const bool here = sides.local(index) != nullptr;
  if (!here) {
    if (auto refusal = check_name_here(fold, path, taken_files, taken_folders)) {
      note(path, std::move(*refusal));
      return;
    }
    switch (local_place_state(disk, root, path)) {
      case LocalPlace::Free:
        break;
      case LocalPlace::NewFile:  // appeared after the scan: the next pass sees it
        plan.again = true;
        return;
      case LocalPlace::Folder:
      case LocalPlace::Occupied:
        note(path, std::string(note_occupied));
        return;
    }
    if (fold) {
      taken_files[to_lower(path)] = path;
      for (const auto& parent : parent_folders(path)) taken_folders.try_emplace(to_lower(parent), parent);
    }
  }
  PlanItem item;
  item.kind = PlanKind::Fetch;
  item.path = path;
  if (here) item.local = sides.local_fact(index);
  plan.items.push_back(std::move(item));
}

void PlanWork::note(std::string_view path, std::string text) { plan.odd.emplace_back(path, std::move(text)); }

bool in_step(const BaseRow* b, const LocalFile* l, const RemoteRow* r) {
  return b != nullptr && l != nullptr && local_unchanged_against(*b, *l) && remote_agrees(*b, r);
}

LocalPlace local_place_state(FileSystem& disk, const std::filesystem::path& root, std::string_view path) {
  // A folder on the way that is no real folder (a file, a link) blocks the place too;
  // a missing one leaves the rest of the way free.
  for (const auto& parent : parent_folders(path)) {
    auto step = disk.entry_at(local_path(root, parent));
    if (!step) return LocalPlace::Free;
    if (step->kind != EntryKind::Folder) return LocalPlace::Occupied;
  }
  auto here = disk.entry_at(local_path(root, path));
  if (!here) return LocalPlace::Free;
  switch (here->kind) {
    case EntryKind::File:
      return LocalPlace::NewFile;
    case EntryKind::Folder:
      return LocalPlace::Folder;
    case EntryKind::Link:
    case EntryKind::Special:
      break;
  }
  return LocalPlace::Occupied;
}

}  // namespace vostal

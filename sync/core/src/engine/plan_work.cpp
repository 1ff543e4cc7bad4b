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
      base(std::move(inputs.base)),
      remote(std::move(inputs.remote)),
      base_rows(base.size()) {
  // The scan's map is not read again: the plan works on its own copy.
  local = std::move(scan.files);
  scan.files.clear();
  for (const auto& u : scan.untouchable) untouchable_set.insert(u);
  plan.odd = scan.odd;
  if (fold) {
    for (const auto& f : scan.folders) taken_folders.try_emplace(to_lower(f), f);
  }
}

const BaseEntry* PlanWork::base_at(std::string_view path) const {
  auto it = base.find(path);
  return it == base.end() ? nullptr : &*it;
}

const RemoteEntry* PlanWork::remote_at(std::string_view path) const {
  auto it = remote.find(path);
  return it == remote.end() ? nullptr : &*it;
}

const LocalFact* PlanWork::local_at(const std::string& path) const {
  auto it = local.find(path);
  return it == local.end() ? nullptr : &it->second;
}

bool PlanWork::is_untouchable(std::string_view path) const {
  if (untouchable_set.empty()) return false;
  if (untouchable_set.contains(std::string())) return true;  // the root itself was unreadable
  std::string probe;
  std::size_t from = 0;
  for (;;) {
    std::size_t slash = path.find('/', from);
    probe.assign(path.substr(0, slash));
    if (untouchable_set.contains(probe)) return true;
    if (slash == std::string_view::npos) return false;
    from = slash + 1;
  }
}

bool PlanWork::skipped(std::string_view path) const { return is_skipped(config, path); }

bool PlanWork::rules_match_file(std::string_view path) const { return rules_match_path(config.rules, path, true); }

std::uint64_t PlanWork::size_limit() const {
  const std::uint64_t mb = config.rules.max_mb;
  if (mb > std::numeric_limits<std::uint64_t>::max() / bytes_per_mb) return std::numeric_limits<std::uint64_t>::max();
  return mb * bytes_per_mb;
}

bool PlanWork::over_size_limit(std::uint64_t size) const { return config.rules.max_mb > 0 && size > size_limit(); }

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

LocalSha PlanWork::local_sha(const LocalFact& l) const {
  auto ph = on_demand->placeholder_state(l.path);
  if (ph && ph->dehydrated && ph->in_sync && !ph->sha.empty()) {
    // The stored sha stands for content that is not on the disk; reading it would fetch it.
    if (local_unchanged(disk, l)) return {ph->sha, false};
    return {std::nullopt, false};
  }
  auto h = hash_file(disk, l.path);
  if (!h) {
    const bool vanished = h.error().os_code == ENOENT || h.error().os_code == ENOTDIR;
    return {std::nullopt, !vanished};
  }
  if (!local_unchanged(disk, l)) return {std::nullopt, false};  // changed while it was read
  return {std::move(*h), false};
}

std::optional<std::string> PlanWork::plan_local_hash(const std::string& path, const LocalFact& l) {
  if (auto it = hashed.find(path); it != hashed.end()) return it->second;
  // The comparison meets each path once: its own hashes need no keeping.
  LocalSha s = local_sha(l);
  if (s.sha) return s.sha;
  if (s.failed) {
    note(path, std::string(note_unreadable));
  } else {
    plan.again = true;
  }
  return std::nullopt;
}

void PlanWork::plan_fetch(const std::string& path, const LocalFact* l) {
  if (l == nullptr) {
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
  if (l != nullptr) item.local = *l;
  plan.items.push_back(std::move(item));
}

void PlanWork::note(const std::string& path, std::string text) { plan.odd.emplace_back(path, std::move(text)); }

bool local_unchanged_against(const BaseEntry& b, const LocalFact& l) {
  return l.size == b.size && l.mtime == static_cast<std::uint64_t>(b.lmtime);
}

bool remote_agrees(const BaseEntry& b, const RemoteEntry* r) { return r != nullptr && r->sha && *r->sha == b.sha; }

bool in_step(const BaseEntry* b, const LocalFact* l, const RemoteEntry* r) {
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

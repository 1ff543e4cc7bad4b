// A folder's turn, and switching files on demand off: collect the placeholders, test
// the free space, bring every missing content here, turn the placeholders back.
#include "engine/sync_once.h"

#include <cstdio>
#include <memory>
#include <unordered_set>

#include "engine/apply_plan.h"
#include "engine/on_demand_upkeep.h"
#include "engine/plan.h"
#include "engine/temp_files.h"
#include "lib/text.h"
#include "scan/local_scan.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

void walk_placeholders(FolderListing& listing, OfflineLists& lists) {
  ListedEntry entry;
  while (true) {
    auto more = listing.next(entry);
    if (!more) continue;  // an entry that cannot be read is passed over
    if (!*more) return;
    if (!is_valid_utf8(entry.name) || is_ignored_name(entry.name) || entry.is_name_surrogate()) continue;
    const fs::path full = listing.folder() / entry.name;
    const bool placeholder = (entry.attributes & attr::kReparsePoint) != 0;
    if (entry.is_dir()) {
      if (auto inner = listing.open_subfolder(entry.name)) walk_placeholders(**inner, lists);
      if (placeholder) lists.placeholder_folders.push_back(full);
      continue;
    }
    if (!placeholder) continue;
    if ((entry.attributes & attr::kNotHydratedMask) != 0) lists.offline_files.push_back({full, entry.size});
    lists.placeholder_files.push_back(full);
  }
}

std::uint64_t total_size(const std::vector<OfflineFile>& files) {
  std::uint64_t sum = 0;
  for (const OfflineFile& f : files) sum += f.size;
  return sum;
}

// Fails with the words the user reads when the disk cannot take the content.
Result<void> check_room(const fs::path& root, std::uint64_t needed) {
  if (needed == 0) return {};
  auto free = on_demand_upkeep().free_bytes(root);
  if (!free) return {};  // no answer: no test
  // Compared without adding, so a sum near the top of the range cannot wrap.
  const bool enough = *free >= switch_off_margin && *free - switch_off_margin >= needed;
  if (enough) return {};
  return fail(SyncError::message("Turning off files on demand brings every file to this computer: " +
                                 gigabytes_text(needed) + " more, and this disk has " + gigabytes_text(*free) +
                                 " free. Make room, or keep files on demand on."));
}

std::string shown_path(const fs::path& root, const fs::path& full) {
  const fs::path relative = full.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return full.string();
  return relative.generic_string();
}

// The listing is complete once the plan was made: a download whose content the drive no
// longer lists can never be resumed, whatever a later plan fetches.
void clear_stale_downloads(Session& session) {
  auto rows = session.db.remote_all();
  if (!rows) return;
  std::unordered_set<std::string> listed;
  for (const RemoteEntry& row : *rows) {
    if (row.sha) listed.insert(*row.sha);
  }
  remove_stale_downloads(session.config.root, listed);
}

}  // namespace

std::string gigabytes_text(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

void collect_offline_files(const fs::path& folder, OfflineLists& lists) {
  collect_offline_files(on_demand_upkeep().lister(), folder, lists);
}

void collect_offline_files(FolderLister& lister, const fs::path& folder, OfflineLists& lists) {
  auto listing = lister.open(folder);
  if (!listing) return;
  walk_placeholders(**listing, lists);
}

bool switch_off_due(const Session& session) {
  return session.on_demand_connected && !session.config.on_demand && !session.reverted && !session.config.pair;
}

Result<void> switch_off_on_demand(Session& session, const Progress& progress) {
  const fs::path& root = session.config.root;
  OfflineLists lists;
  collect_offline_files(root, lists);
  if (auto room = check_room(root, total_size(lists.offline_files)); !room) return room;

  const OnDemandUpkeep& upkeep = on_demand_upkeep();
  for (const OfflineFile& file : lists.offline_files) {
    progress("Fetching " + shown_path(root, file.path));
    if (auto done = upkeep.hydrate_placeholder(file.path); !done) {
      SyncError error = std::move(done.error());
      if (!error.is(ErrorKind::Io)) error = SyncError::io_text(sync_error_text(error));
      return fail(std::move(error));
    }
  }
  // A placeholder left behind would lose its content once the sync root is gone, so
  // the switch-off counts as done only when every one was turned back.
  bool all_reverted = true;
  for (const fs::path& file : lists.placeholder_files) all_reverted &= upkeep.revert_placeholder(file).has_value();
  for (const fs::path& folder : lists.placeholder_folders) {
    all_reverted &= upkeep.revert_placeholder(folder).has_value();
  }
  if (all_reverted) session.reverted = true;
  return {};
}

Result<Report> sync_once(Session& session, const Progress& progress) {
  if (switch_off_due(session)) {
    if (auto done = switch_off_on_demand(session, progress); !done) return fail(std::move(done.error()));
  }
  auto plan = make_plan(session);
  if (!plan) return fail(std::move(plan.error()));
  auto report = apply_plan(session, std::move(*plan), progress);
  clear_stale_downloads(session);
  return report;
}

}  // namespace vostal

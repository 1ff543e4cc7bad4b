// A folder's turn, and switching files on demand off: collect the placeholders, test
// the free space, bring every missing content here, turn the placeholders back.
#include "engine/sync_once.h"

#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/apply_plan.h"
#include "engine/on_demand_folder.h"
#include "engine/plan.h"
#include "engine/session_paths.h"
#include "engine/temp_files.h"
#include "lib/shown_texts.h"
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
Result<void> check_room(OnDemandFolder& on_demand, const fs::path& root, std::uint64_t needed) {
  if (needed == 0) return {};
  auto free = on_demand.free_bytes(root);
  if (!free) return {};  // no answer: no test
  // Compared without adding, so a sum near the top of the range cannot wrap.
  const bool enough = *free >= switch_off_margin && *free - switch_off_margin >= needed;
  if (enough) return {};
  return fail(SyncError::message(
      "Turning off files on demand brings every file to this computer: " + gigabytes_text(needed) +
      " more, and this disk has " + gigabytes_text(*free) + " free. Make room, or keep files on demand on."));
}

std::string shown_path(const fs::path& root, const fs::path& full) {
  const fs::path relative = full.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return full.string();
  return relative.generic_string();
}

// The paths whose drive content the plan fetches (its fetches, and the drive's side of each
// kept pair): only their downloads may still be needed once the turn is over.
std::vector<std::string> fetched_paths(const Plan& plan) {
  std::vector<std::string> paths;
  for (const PlanItem& item : plan.items) {
    if (item.kind == PlanKind::Fetch || item.kind == PlanKind::KeepBoth) paths.push_back(item.path);
  }
  return paths;
}

// A download the turn's plan did not fetch serves nothing: a later plan that wants the content
// fetches it afresh, and one left by a turn that was cut short would otherwise stay for good.
// The download of a fetch that found the user's file changed stays, complete, for the next turn.
void clear_stale_downloads(Session& session, const std::vector<std::string>& fetched) {
  // Most turns leave no download part-way: then the rows need no reading.
  if (!has_partial_downloads(*session.disk, session.config.root)) return;
  std::unordered_set<std::string> wanted;
  for (const std::string& path : fetched) {
    auto row = session.db.remote_by_path(path);
    if (!row) return;  // what the plan wants cannot be told: everything stays
    if (*row && (*row)->sha) wanted.insert(*(*row)->sha);
  }
  remove_stale_downloads(*session.disk, session.config.root, wanted);
}

}  // namespace

std::string gigabytes_text(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / 1e9);
  return text;
}

void collect_offline_files(FolderLister& lister, const fs::path& folder, OfflineLists& lists) {
  auto listing = lister.open(folder);
  if (!listing) return;
  walk_placeholders(**listing, lists);
}

bool switch_off_due(const Session& session) {
  return session.on_demand_connected && !session.config.on_demand && !session.reverted && !session.config.pair;
}

namespace {

// The one problem line of a switch-off that could not finish: the first placeholder that
// stayed, why, and how many more did.
struct StuckPlaceholders {
  std::optional<PathNote> first;
  std::size_t more = 0;

  void add(const fs::path& root, const fs::path& path, const SyncError& error) {
    if (first) {
      ++more;
      return;
    }
    first = PathNote{shown_path(root, path),
                     "Files on demand could not be switched off: this could not be turned "
                     "back into a plain file (" +
                         sync_error_text(error) + ")"};
  }

  std::optional<PathNote> note() const {
    if (!first) return std::nullopt;
    PathNote line = *first;
    if (more > 0)
      line.second += "; " + std::to_string(more) + (more == 1 ? " other placeholder" : " others") + " neither";
    line.second += ".";
    return line;
  }
};

}  // namespace

Result<std::optional<PathNote>> switch_off_on_demand(Session& session, const Progress& progress) {
  const fs::path& root = session.config.root;
  OfflineLists lists;
  OnDemandFolder& on_demand = *session.on_demand;
  collect_offline_files(scan_lister(session), root, lists);
  if (auto room = check_room(on_demand, root, total_size(lists.offline_files)); !room)
    return fail(std::move(room.error()));

  for (const OfflineFile& file : lists.offline_files) {
    progress(std::string(shown::fetching) + shown_path(root, file.path));
    if (auto done = on_demand.hydrate(file.path); !done) {
      SyncError error = std::move(done.error());
      if (!error.is(ErrorKind::Io)) error = SyncError::io_text(sync_error_text(error));
      return fail(std::move(error));
    }
  }
  // A placeholder left behind would lose its content once the sync root is gone, so
  // the switch-off counts as done only when every one was turned back.
  StuckPlaceholders stuck;
  for (const auto* list : {&lists.placeholder_files, &lists.placeholder_folders}) {
    for (const fs::path& path : *list) {
      if (auto done = on_demand.revert(path); !done) stuck.add(root, path, done.error());
    }
  }
  if (!stuck.first) session.reverted = true;
  return stuck.note();
}

Result<Report> sync_once(Session& session, const Progress& progress) {
  std::optional<PathNote> stuck;
  if (switch_off_due(session)) {
    auto done = switch_off_on_demand(session, progress);
    if (!done) return fail(std::move(done.error()));
    stuck = std::move(*done);
  }
  auto plan = make_plan(session);
  if (!plan) return fail(std::move(plan.error()));
  const std::vector<std::string> fetched = fetched_paths(*plan);
  auto report = apply_plan(session, std::move(*plan), progress);
  clear_stale_downloads(session, fetched);
  if (report && stuck) report->problems.push_back(std::move(*stuck));
  return report;
}

}  // namespace vostal

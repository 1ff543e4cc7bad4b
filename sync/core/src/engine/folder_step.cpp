// The folder step: new local folders made in the drive, folders gone here removed
// there, drive-only folders made here, folders gone from the drive and skipped
// folders removed here when empty. Every list is worked in byte order of its paths,
// so a folder comes before the folders inside it.
#include "engine/folder_step.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/drive.h"
#include "engine/names.h"
#include "engine/plan_work.h"
#include "engine/session_paths.h"
#include "engine/untouchable.h"
#include "ground/path_text.h"
#include "lib/rules.h"
#include "lib/text.h"
#include "platform/file_system.h"
#include "platform/folder_listing.h"
#include "scan/local_scan.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Paths in ascending byte order, each once.
using SortedPaths = std::vector<std::string>;

void sort_unique(SortedPaths& paths) {
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
}

bool contains(const SortedPaths& paths, std::string_view path) {
  return std::binary_search(paths.begin(), paths.end(), path, std::less<>());
}

// Calls `visit` for each path of the sorted list that lies strictly below the folder, in
// order, until it answers true; gives whether it did.
template <class Visit>
bool any_below(const SortedPaths& paths, const std::string& folder, Visit visit) {
  const std::string prefix = folder + "/";
  for (auto it = std::lower_bound(paths.begin(), paths.end(), prefix); it != paths.end() && it->starts_with(prefix);
       ++it) {
    if (visit(*it)) return true;
  }
  return false;
}

bool anything_below(const SortedPaths& paths, const std::string& folder) {
  return any_below(paths, folder, [](const std::string&) { return true; });
}

bool rules_exclude_folder(const Session& session, std::string_view path) {
  return rules_match_path(session.config.rules, path, false);
}

// The folders here a scan sees at a relative path: the listed folders whose name in NFC
// is the path's part, at every level (two names on the disk may meet in one path).
std::vector<fs::path> folders_on_disk(FolderLister& lister, const fs::path& root, std::string_view relative) {
  std::vector<fs::path> found = {root};
  std::size_t start = 0;
  while (!found.empty() && start <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string_view part = relative.substr(start, slash - start);
    std::vector<fs::path> next;
    for (const fs::path& folder : found) {
      auto listing = lister.open(folder);
      if (!listing) continue;
      ListedEntry entry;
      for (;;) {
        auto more = (*listing)->next(entry);
        if (!more) continue;
        if (!*more) break;
        if (!entry.is_dir() || entry.is_name_surrogate() || !is_valid_utf8(entry.name)) continue;
        if (entry.name == part || (!is_ascii(entry.name) && to_nfc(entry.name) == part)) {
          next.push_back(folder / entry.name);
        }
      }
    }
    found = std::move(next);
    start = slash + 1;
  }
  return found;
}

// The local files the scan would find below new folders, read from the disk only for
// the folders that ask, each subtree once.
class FilesBelow {
 public:
  bool any(Session& session, const std::string& folder) {
    if (!read_already(folder)) read(session, folder);
    return anything_below(files_, folder);
  }

 private:
  bool read_already(const std::string& folder) const {
    return std::any_of(read_.begin(), read_.end(),
                       [&](const std::string& done) { return drive_path_lies_in(folder, done); });
  }

  void read(Session& session, const std::string& folder) {
    ScanResult found;
    FolderLister& lister = scan_lister(session);
    for (const fs::path& on_disk : folders_on_disk(lister, session.config.root, folder)) {
      auto listing = lister.open(on_disk);
      if (listing) walk_local_tree(**listing, folder, found, session.config.rules, PinState::None);
    }
    found.files.each([&](LocalFiles::Index i) { files_.emplace_back(found.files.path(i)); });
    sort_unique(files_);
    read_.push_back(folder);
  }

  SortedPaths files_;
  std::vector<std::string> read_;
};

// What the step compares. The folders here are the turn's scan's; the rows of table
// remote and the files below a folder are read the first time a folder needs them.
struct FolderFacts {
  std::unordered_set<std::string> local_folders;
  UntouchablePaths untouchable;
  bool backup = false;
  std::set<std::string> dirs;  // as read before the step: the drive's list was fetched then too
  std::optional<SortedPaths> drive_folders;
  std::optional<SortedPaths> row_paths;
  FilesBelow local_files;
  std::optional<std::unordered_set<std::string>> drive_folders_lower;  // only where case does not count
};

bool in_dirs(const FolderFacts& facts, const std::string& folder) { return facts.dirs.contains(folder); }

bool is_local_folder(const FolderFacts& facts, const std::string& folder) {
  return facts.local_folders.contains(folder);
}

// The paths of every row of table remote, read once.
Result<const SortedPaths*> rows(Session& session, FolderFacts& facts) {
  if (!facts.row_paths) {
    SortedPaths paths;
    auto read = session.db.remote_each([&paths](const RemoteRowView& row) { paths.emplace_back(row.path); });
    if (!read) return fail(std::move(read.error()));
    sort_unique(paths);
    facts.row_paths = std::move(paths);
  }
  return &*facts.row_paths;
}

// Whether the drive holds something below the folder: then the folder is one of the
// rows' parent folders.
Result<bool> drive_has_below(Session& session, FolderFacts& facts, const std::string& folder) {
  auto paths = rows(session, facts);
  if (!paths) return fail(std::move(paths.error()));
  return anything_below(**paths, folder);
}

// Where letter case does not count: whether the drive holds the folder, or a folder on its
// way, only in other capitals. Made there, it would stand beside that folder, and this
// computer could not tell the two apart; it is left out, as the drive's folder is left out
// here when a local folder differs from it only in capitals. The drive's folders are known
// from its list when the turn fetched it, from the paths of its files, and from the folders
// known on both sides since the last sync (a folder renamed here in capitals only is one).
Result<bool> drive_has_other_capitals(Session& session, FolderFacts& facts, const std::string& folder) {
  if (!session.fold) return false;
  auto row_paths = rows(session, facts);
  if (!row_paths) return fail(std::move(row_paths.error()));
  if (!facts.drive_folders_lower) {
    std::unordered_set<std::string> seen;
    std::unordered_set<std::string> lower;
    auto add = [&](const std::string& drive_folder) {
      if (seen.insert(drive_folder).second) lower.insert(to_lower(drive_folder));
    };
    if (facts.drive_folders) std::for_each(facts.drive_folders->begin(), facts.drive_folders->end(), add);
    std::for_each(facts.dirs.begin(), facts.dirs.end(), add);
    for (const std::string& path : **row_paths) {
      for (const std::string& parent : parent_folders(path)) add(parent);
    }
    facts.drive_folders_lower = std::move(lower);
  }
  std::vector<std::string> steps = parent_folders(folder);
  steps.push_back(folder);
  for (const std::string& step : steps) {
    const bool exactly = (facts.drive_folders && contains(*facts.drive_folders, step)) || in_dirs(facts, step) ||
                         anything_below(**row_paths, step);
    if (!exactly && facts.drive_folders_lower->contains(to_lower(step))) return true;
  }
  return false;
}

// The folders the plan's actions made here on the way to the files they put in place
// (fetches, moves here), which the scan before them could not see. A folder counts as
// the scan would count it: a real folder with a name the scan takes, below folders it took.
void add_folders_made_by_actions(const Session& session, const Plan& plan, FolderFacts& facts) {
  std::unordered_set<std::string> looked_at;
  for (const PlanItem& item : plan.items) {
    const std::string* target = nullptr;
    if (item.kind == PlanKind::Fetch || item.kind == PlanKind::KeepBoth) target = &item.path;
    if (item.kind == PlanKind::MoveHere && item.param) target = &*item.param;
    if (target == nullptr) continue;
    for (std::string& folder : parent_folders(*target)) {
      if (is_local_folder(facts, folder)) continue;
      if (!looked_at.insert(folder).second) break;
      const std::string_view name = std::string_view(folder).substr(folder.rfind('/') + 1);
      if (facts.untouchable.covers(folder) || !is_valid_path(folder) ||
          rule_matches_name(session.config.rules, name, false)) {
        break;
      }
      const fs::path here = local_path(session, folder);
      if (here.empty()) break;
      auto entry = session.disk->entry_at(here);
      if (!entry || entry->kind != EntryKind::Folder) break;
      facts.local_folders.insert(std::move(folder));
    }
  }
}

Result<FolderFacts> read_folder_facts(Session& session, ScannedFolders scanned) {
  FolderFacts facts;
  facts.local_folders = std::move(scanned.folders);
  facts.untouchable = UntouchablePaths(scanned.untouchable);
  facts.backup = session.config.pair && session.config.pair->backup;

  auto dirs = session.db.dirs_all();
  if (!dirs) return fail(std::move(dirs.error()));
  facts.dirs = std::move(*dirs);

  if (session.check_folders) {
    auto listed = list_folders(session.api);
    if (!listed) return fail(std::move(listed.error()));
    sort_unique(*listed);
    facts.drive_folders = std::move(*listed);
  }
  return facts;
}

// A local folder the drive does not know yet: recorded when the drive has it already,
// made there when it is empty, left for its first sent file otherwise.
Result<void> add_new_local_folders(Session& session, FolderFacts& facts, Report& report) {
  SortedPaths new_folders;
  for (const std::string& folder : facts.local_folders) {
    if (!in_dirs(facts, folder)) new_folders.push_back(folder);
  }
  std::sort(new_folders.begin(), new_folders.end());
  for (const std::string& folder : new_folders) {
    if (facts.untouchable.covers(folder) || is_skipped(session.config, folder) ||
        rules_exclude_folder(session, folder)) {
      continue;
    }
    bool drive_has_it = facts.drive_folders && contains(*facts.drive_folders, folder);
    if (!drive_has_it) {
      auto drive_below = drive_has_below(session, facts, folder);
      if (!drive_below) return fail(std::move(drive_below.error()));
      drive_has_it = *drive_below;
    }
    if (drive_has_it) {
      if (auto added = session.db.dirs_add(folder); !added) return added;
      continue;
    }
    if (facts.local_files.any(session, folder)) continue;
    auto other_capitals = drive_has_other_capitals(session, facts, folder);
    if (!other_capitals) return fail(std::move(other_capitals.error()));
    if (*other_capitals) continue;

    auto answer = make_remote_dir(session.api, folder);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->first == 200) {
      if (auto added = session.db.dirs_add(folder); !added) return added;
    } else {
      report.problems.emplace_back(folder, answer_error_text(answer->second));
    }
  }
  return {};
}

// A folder known on both sides that is gone here: removed in the drive once nothing
// of it remains there.
Result<void> remove_folders_gone_here(Session& session, FolderFacts& facts) {
  for (const std::string& folder : facts.dirs) {
    if (is_local_folder(facts, folder) || facts.untouchable.covers(folder)) continue;
    if (rules_exclude_folder(session, folder)) continue;
    if (is_skipped(session.config, folder) || facts.backup) {
      if (auto removed = session.db.dirs_remove(folder); !removed) return removed;
      continue;
    }
    if (session.disk->something_at(local_path(session, folder))) continue;
    auto drive_below = drive_has_below(session, facts, folder);
    if (!drive_below) return fail(std::move(drive_below.error()));
    if (*drive_below) continue;

    auto answer = delete_remote_dir(session.api, folder);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->first == 200 || answer->first == 404) {
      if (auto removed = session.db.dirs_remove(folder); !removed) return removed;
    } else {
      session.check_folders = true;
    }
  }
  return {};
}

// Skip entries and pairs' drive folders are not the sync folder's own content.
bool holds_skip_or_pair(const Config& config, const std::string& folder) {
  for (const std::string& skipped : config.skip) {
    if (drive_path_lies_in(skipped, folder)) return true;
  }
  for (const Pair& pair : config.folders) {
    if (drive_path_lies_in(pair.there, folder)) return true;
  }
  return false;
}

// For the sync folder, a drive folder is made here only when it holds something of the
// sync folder's own (or nothing at all), not merely a skipped folder or a pair's place.
bool holds_sync_folder_content(const Config& config, const FolderFacts& facts, const SortedPaths& row_paths,
                               const std::string& folder) {
  bool below = false;
  const bool folder_of_ours = any_below(*facts.drive_folders, folder, [&](const std::string& inner) {
    below = true;
    return !is_skipped(config, inner) && !holds_skip_or_pair(config, inner);
  });
  if (folder_of_ours) return true;
  const bool file_of_ours = any_below(row_paths, folder, [&](const std::string& inner) {
    below = true;
    return !is_skipped(config, inner);
  });
  return file_of_ours || !below;
}

bool wanted_here(const Session& session, const FolderFacts& facts, const SortedPaths& row_paths,
                 const std::string& folder) {
  if (facts.backup || is_local_folder(facts, folder) || in_dirs(facts, folder)) return false;
  if (facts.untouchable.covers(folder) || is_skipped(session.config, folder) || rules_exclude_folder(session, folder)) {
    return false;
  }
  if (!session.config.pair && !holds_sync_folder_content(session.config, facts, row_paths, folder)) return false;
  return true;
}

CaseMap local_folder_case_map(const Session& session, const FolderFacts& facts) {
  CaseMap map;
  if (!session.fold) return map;
  for (const std::string& folder : facts.local_folders) map.emplace(to_lower(folder), folder);
  return map;
}

// True when the folder or a folder on its way is something else here (a file, a link, a
// special file). Creating it would fail on every pass and end every turn, or write through a
// link to a place outside the synced folder; such a folder is left alone with a note instead.
bool folder_place_taken(const Session& session, const std::string& folder) {
  const LocalPlace place = local_place_state(*session.disk, session.config.root, folder);
  return place == LocalPlace::NewFile || place == LocalPlace::Occupied;
}

Result<void> create_drive_folders_here(Session& session, FolderFacts& facts, const SortedPaths& row_paths,
                                       const CaseMap& fold_map, Report& report) {
  static const CaseMap no_files;
  for (const std::string& folder : *facts.drive_folders) {
    if (!wanted_here(session, facts, row_paths, folder)) continue;
    if (check_name_here(session.fold, folder + "/x", no_files, fold_map)) continue;
    if (fold_map.contains(to_lower(folder))) continue;

    const fs::path here = local_path(session, folder);
    if (here.empty()) continue;
    if (folder_place_taken(session, folder)) {
      report.odd.emplace_back(folder, std::string(note_occupied));
      continue;
    }
    if (auto made = session.disk->make_folders(here); !made) return made;
    if (auto added = session.db.dirs_add(folder); !added) return added;
  }
  return {};
}

Result<void> remove_folders_gone_there(Session& session, FolderFacts& facts, const SortedPaths& row_paths) {
  for (const std::string& folder : facts.dirs) {
    if (!is_local_folder(facts, folder) || contains(*facts.drive_folders, folder) ||
        anything_below(row_paths, folder) || is_skipped(session.config, folder)) {
      continue;
    }
    if (!facts.backup && !remove_empty_folder(*session.disk, local_path(session, folder))) continue;
    if (auto removed = session.db.dirs_remove(folder); !removed) return removed;
  }
  return {};
}

// Only when the drive's own folder list was fetched: folders that exist on one side only.
Result<void> compare_with_drive_folders(Session& session, FolderFacts& facts, Report& report) {
  if (!facts.drive_folders) return {};
  auto row_paths = rows(session, facts);
  if (!row_paths) return fail(std::move(row_paths.error()));
  const CaseMap fold_map = local_folder_case_map(session, facts);
  if (auto made = create_drive_folders_here(session, facts, **row_paths, fold_map, report); !made) return made;
  if (auto removed = remove_folders_gone_there(session, facts, **row_paths); !removed) return removed;
  session.check_folders = false;
  return {};
}

Result<void> remove_skipped_local_folders(Session& session, FolderFacts& facts) {
  SortedPaths skipped;
  for (const std::string& folder : facts.local_folders) {
    if (is_skipped(session.config, folder) && !facts.untouchable.covers(folder)) skipped.push_back(folder);
  }
  std::sort(skipped.begin(), skipped.end());
  for (const std::string& folder : skipped) {
    if (!remove_empty_folder(*session.disk, local_path(session, folder))) continue;
    if (auto removed = session.db.dirs_remove(folder); !removed) return removed;
  }
  return {};
}

Result<void> run_folder_step(Session& session, Report& report, Result<FolderFacts> facts) {
  if (!facts) return fail(std::move(facts.error()));
  if (auto done = add_new_local_folders(session, *facts, report); !done) return done;
  if (auto done = remove_folders_gone_here(session, *facts); !done) return done;
  if (auto done = compare_with_drive_folders(session, *facts, report); !done) return done;
  return remove_skipped_local_folders(session, *facts);
}

}  // namespace

bool is_junk_name(std::string_view name) { return is_system_litter_name(name); }

bool remove_empty_folder(FileSystem& disk, const fs::path& folder) {
  if (folder.empty()) return false;
  // A link in the folder's place is left alone: its target is no folder of ours.
  auto here = disk.entry_at(folder);
  if (!here || here->kind != EntryKind::Folder) return false;
  auto listing = disk.open(folder);
  if (!listing) return false;
  std::vector<std::string> junk;
  ListedEntry entry;
  for (;;) {
    auto more = (*listing)->next(entry);
    if (!more) return false;  // what could not be listed may be anything
    if (!*more) break;
    if (!is_junk_name(to_valid_utf8(entry.name))) return false;
    junk.push_back(entry.name);
  }
  listing->reset();
  for (const std::string& name : junk) (void)disk.remove(folder / name);
  return disk.remove_if_empty(folder).has_value();
}

Result<void> folder_step(Session& session, Report& report) {
  auto scan = scan_local(session.config.root, session.config.rules, scan_lister(session));
  if (!scan) return fail(std::move(scan.error()));
  ScannedFolders scanned{std::move(scan->folders), std::move(scan->untouchable)};
  return run_folder_step(session, report, read_folder_facts(session, std::move(scanned)));
}

Result<void> folder_step(Session& session, Report& report, Plan& plan) {
  auto facts = read_folder_facts(session, std::move(plan.scanned));
  if (facts) add_folders_made_by_actions(session, plan, *facts);
  return run_folder_step(session, report, std::move(facts));
}

}  // namespace vostal

// The folder step: new local folders made in the drive, folders gone here removed
// there, drive-only folders made here, folders gone from the drive and skipped
// folders removed here when empty. Every list is worked in byte order of its paths,
// so a folder comes before the folders inside it.
#include "engine/folder_step.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "lib/rules.h"
#include "lib/text.h"
#include "scan/local_scan.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

using SortedPaths = std::set<std::string>;

// What the step compares, read once after all of the plan's actions.
struct FolderFacts {
  ScanResult scan;
  bool backup = false;
  SortedPaths local_folders;
  SortedPaths local_files;
  SortedPaths dirs;  // as read before the step: the drive's list was fetched then too
  SortedPaths row_paths;
  std::unordered_set<std::string> drive_parents;
  std::optional<SortedPaths> drive_folders;
};

bool contains(const SortedPaths& set, const std::string& path) { return set.find(path) != set.end(); }

// Calls `visit` for each path of the set that lies strictly below the folder, in
// order, until it answers true; gives whether it did.
template <class Visit>
bool any_below(const SortedPaths& set, const std::string& folder, Visit visit) {
  const std::string prefix = folder + "/";
  for (auto it = set.lower_bound(prefix); it != set.end() && it->starts_with(prefix); ++it) {
    if (visit(*it)) return true;
  }
  return false;
}

bool anything_below(const SortedPaths& set, const std::string& folder) {
  return any_below(set, folder, [](const std::string&) { return true; });
}

// An empty entry means the root itself could not be read: then nothing is touchable.
bool is_untouchable(const ScanResult& scan, std::string_view path) {
  for (const std::string& entry : scan.untouchable) {
    if (entry.empty() || path_within(path, entry)) return true;
  }
  return false;
}

bool rules_exclude_folder(const Session& session, std::string_view path) {
  return rules_match_path(session.config.rules, path, false);
}

Result<FolderFacts> read_folder_facts(Session& session) {
  FolderFacts facts;
  auto scan = scan_local(session.config.root, session.config.rules);
  if (!scan) return fail(std::move(scan.error()));
  facts.scan = std::move(*scan);
  facts.backup = session.config.pair && session.config.pair->backup;
  facts.local_folders.insert(facts.scan.folders.begin(), facts.scan.folders.end());
  facts.scan.files.each([&facts](LocalFiles::Index i) { facts.local_files.emplace(facts.scan.files.path(i)); });

  auto dirs = session.db.dirs_all();
  if (!dirs) return fail(std::move(dirs.error()));
  facts.dirs = std::move(*dirs);
  auto rows = session.db.remote_all();
  if (!rows) return fail(std::move(rows.error()));
  for (const RemoteEntry& row : *rows) {
    for (std::string& parent : parent_folders(row.path)) facts.drive_parents.insert(std::move(parent));
    facts.row_paths.insert(row.path);
  }

  if (session.check_folders) {
    auto listed = list_folders(session.api);
    if (!listed) return fail(std::move(listed.error()));
    facts.drive_folders.emplace(listed->begin(), listed->end());
  }
  return facts;
}

// A local folder the drive does not know yet: recorded when the drive has it already,
// made there when it is empty, left for its first sent file otherwise.
Result<void> add_new_local_folders(Session& session, FolderFacts& facts, Report& report) {
  for (const std::string& folder : facts.local_folders) {
    if (contains(facts.dirs, folder) || is_untouchable(facts.scan, folder) || is_skipped(session.config, folder) ||
        rules_exclude_folder(session, folder)) {
      continue;
    }
    const bool drive_has_it =
        facts.drive_parents.contains(folder) || (facts.drive_folders && contains(*facts.drive_folders, folder));
    if (drive_has_it) {
      if (auto added = session.db.dirs_add(folder); !added) return added;
      continue;
    }
    if (anything_below(facts.local_files, folder)) continue;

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
    if (contains(facts.local_folders, folder) || is_untouchable(facts.scan, folder)) continue;
    if (rules_exclude_folder(session, folder)) continue;
    if (is_skipped(session.config, folder) || facts.backup) {
      if (auto removed = session.db.dirs_remove(folder); !removed) return removed;
      continue;
    }
    struct stat st {};
    const fs::path here = local_path(session, folder);
    if (!here.empty() && ::lstat(here.c_str(), &st) == 0) continue;
    if (anything_below(facts.row_paths, folder)) continue;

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
    if (path_within(skipped, folder)) return true;
  }
  for (const Pair& pair : config.folders) {
    if (path_within(pair.there, folder)) return true;
  }
  return false;
}

// For the sync folder, a drive folder is made here only when it holds something of the
// sync folder's own (or nothing at all), not merely a skipped folder or a pair's place.
bool holds_sync_folder_content(const Config& config, const FolderFacts& facts, const std::string& folder) {
  bool below = false;
  const bool folder_of_ours = any_below(*facts.drive_folders, folder, [&](const std::string& inner) {
    below = true;
    return !is_skipped(config, inner) && !holds_skip_or_pair(config, inner);
  });
  if (folder_of_ours) return true;
  const bool file_of_ours = any_below(facts.row_paths, folder, [&](const std::string& inner) {
    below = true;
    return !is_skipped(config, inner);
  });
  return file_of_ours || !below;
}

bool wanted_here(const Session& session, const FolderFacts& facts, const std::string& folder) {
  if (facts.backup || contains(facts.local_folders, folder) || contains(facts.dirs, folder)) return false;
  if (is_untouchable(facts.scan, folder) || is_skipped(session.config, folder) ||
      rules_exclude_folder(session, folder)) {
    return false;
  }
  if (!session.config.pair && !holds_sync_folder_content(session.config, facts, folder)) return false;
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
  // Some step exists and is no real folder; a missing step ends the walk (the rest is free).
  auto step_taken = [&](const std::string& step) -> std::optional<bool> {
    struct stat st;
    if (::lstat(local_path(session, step).c_str(), &st) != 0) return std::nullopt;
    return !S_ISDIR(st.st_mode);
  };
  for (const std::string& parent : parent_folders(folder)) {
    auto taken = step_taken(parent);
    if (!taken) return false;
    if (*taken) return true;
  }
  return step_taken(folder).value_or(false);
}

Result<void> create_drive_folders_here(Session& session, FolderFacts& facts, const CaseMap& fold_map, Report& report) {
  static const CaseMap no_files;
  for (const std::string& folder : *facts.drive_folders) {
    if (!wanted_here(session, facts, folder)) continue;
    if (check_name_here(session.fold, folder + "/x", no_files, fold_map)) continue;
    if (fold_map.contains(to_lower(folder))) continue;

    const fs::path here = local_path(session, folder);
    if (here.empty()) continue;
    if (folder_place_taken(session, folder)) {
      report.odd.emplace_back(folder, std::string(note_occupied));
      continue;
    }
    std::error_code ec;
    fs::create_directories(here, ec);
    if (ec) return fail(SyncError::io(ec.value()));
    if (auto added = session.db.dirs_add(folder); !added) return added;
  }
  return {};
}

Result<void> remove_folders_gone_there(Session& session, FolderFacts& facts) {
  for (const std::string& folder : facts.dirs) {
    if (!contains(facts.local_folders, folder) || contains(*facts.drive_folders, folder) ||
        facts.drive_parents.contains(folder) || is_skipped(session.config, folder)) {
      continue;
    }
    if (!facts.backup && !remove_empty_folder(local_path(session, folder))) continue;
    if (auto removed = session.db.dirs_remove(folder); !removed) return removed;
  }
  return {};
}

// Only when the drive's own folder list was fetched: folders that exist on one side only.
Result<void> compare_with_drive_folders(Session& session, FolderFacts& facts, Report& report) {
  if (!facts.drive_folders) return {};
  const CaseMap fold_map = local_folder_case_map(session, facts);
  if (auto made = create_drive_folders_here(session, facts, fold_map, report); !made) return made;
  if (auto removed = remove_folders_gone_there(session, facts); !removed) return removed;
  session.check_folders = false;
  return {};
}

Result<void> remove_skipped_local_folders(Session& session, FolderFacts& facts) {
  for (const std::string& folder : facts.local_folders) {
    if (!is_skipped(session.config, folder) || is_untouchable(facts.scan, folder)) continue;
    if (!remove_empty_folder(local_path(session, folder))) continue;
    if (auto removed = session.db.dirs_remove(folder); !removed) return removed;
  }
  return {};
}

// Closes a folder listing on every way out.
struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool is_junk_name(std::string_view name) { return is_system_litter_name(name); }

bool remove_empty_folder(const fs::path& folder) {
  if (folder.empty()) return false;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return false;
  }
  std::vector<std::string> junk;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!is_junk_name(to_valid_utf8(name))) return false;
    junk.emplace_back(name);
  }
  for (const std::string& name : junk) ::unlinkat(::dirfd(dir.get()), name.c_str(), 0);
  dir.reset();
  return ::rmdir(folder.c_str()) == 0;
}

Result<void> folder_step(Session& session, Report& report) {
  auto facts = read_folder_facts(session);
  if (!facts) return fail(std::move(facts.error()));
  if (auto done = add_new_local_folders(session, *facts, report); !done) return done;
  if (auto done = remove_folders_gone_here(session, *facts); !done) return done;
  if (auto done = compare_with_drive_folders(session, *facts, report); !done) return done;
  return remove_skipped_local_folders(session, *facts);
}

}  // namespace vostal

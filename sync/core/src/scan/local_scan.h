// The local scan of one synced folder, and the name, path and file-status checks the
// engine runs before it touches a local file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ground/error.h"
#include "lib/config.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folder_listing.h"
#include "scan/local_files.h"

namespace vostal {

// One walk of a synced folder. Relative paths are NFC names joined by "/".
struct ScanResult {
  std::vector<std::pair<std::string, std::string>> odd;  // (path, note), in walk order
  std::vector<std::string> untouchable;                  // in walk order, duplicates possible
  std::vector<std::string> to_hydrate;
  std::vector<std::string> to_dehydrate;
  std::vector<std::string> pin_reset;
  LocalFiles files;
  std::unordered_set<std::string> folders;
  std::unordered_set<std::string> dehydrated;
  std::unordered_set<std::string> plain_files;
};

// Told of the files a scan records whose status changed at or after a time (the start of
// an earlier scan): most of the files changed since, found while the scan goes on, and none
// changed before. A hint only: the system may stamp a change within the tick of its coarse
// clock that holds the time, and some listings do not tell it.
class RecentFiles {
 public:
  virtual ~RecentFiles() = default;
  // Unix nanoseconds; files whose status changed before it are not offered.
  virtual std::uint64_t since() const = 0;
  // The file at the path number and relative path, as the scan recorded it; on the scan's
  // thread.
  virtual void offer(LocalFiles::Index index, std::string_view relative, LocalFact fact) = 0;
};

// Now, in Unix nanoseconds, on the clock the system stamps changes of files from. A file
// whose status changed before it has an earlier change time. One changed after it has a
// change time no earlier, but where the system stamps the change from its coarse clock (a
// file nobody looked at since its last change) in the same tick: those few are missed.
std::uint64_t file_change_clock_nanos();

// Pin state handed down the tree while walking.
enum class PinState : std::uint8_t { None = 0, Pinned = 1, Unpinned = 2 };

// Walks the folder at root through the lister (a Session's file system in a turn). Fails
// only when the root itself cannot be listed. `expect` is what an earlier scan of the
// folder found, to size the tables from; `recent`, when given, is offered the files it wants.
Result<ScanResult> scan_local(const std::filesystem::path& root, const Rules& rules, FolderLister& lister,
                              const ScanSize& expect = {}, RecentFiles* recent = nullptr);

// Walks one open listing into the result, depth first; parent is the listing's
// relative path ("" for the root), pin the state handed down to it.
void walk_local_tree(FolderListing& listing, const std::string& parent, ScanResult& result, const Rules& rules,
                     PinState pin, RecentFiles* recent = nullptr);

// Files the system or other programs leave behind in folders (".DS_Store", "Thumbs.db",
// "desktop.ini", "Icon\r", "._*"): never synced, and no reason to keep a folder.
bool is_system_litter_name(std::string_view name);

// Names the scan never syncs: every name starting with "." or "~$", and the litter above.
bool is_ignored_name(std::string_view name);
bool is_valid_name(std::string_view name);
bool is_valid_path(std::string_view path);

struct LocalStat {
  std::uint64_t size = 0;
  std::uint64_t mtime = 0;
  bool operator==(const LocalStat&) const = default;
};

// Size and last-write time of the path itself (no link followed); none for anything
// that is missing, unreadable, a folder, a link or a special file.
std::optional<LocalStat> stat_local(FileSystem& disk, const std::filesystem::path& path);

// The local path of a relative path under the folder root. A relative path with a "."
// or ".." part or a NUL byte gives the empty path, which every file operation refuses,
// so a path from outside can never reach beyond the root.
std::filesystem::path local_path(const std::filesystem::path& root, std::string_view relative);

// The file still has the size and last-write time the fact recorded.
bool local_unchanged(FileSystem& disk, const LocalFact& fact);

// With a fact: local_unchanged. Without one: true exactly when nothing can be read at
// the relative path (the plan saw nothing there and still nothing is there).
bool local_as_planned(FileSystem& disk, const std::filesystem::path& root, std::string_view relative,
                      const std::optional<LocalFact>& fact);

// Every leading folder path of a relative path: "a/b/c" gives "a" and "a/b".
std::vector<std::string> parent_folders(std::string_view path);

// Whether a last-write time lies at least two seconds in the past of the clock.
bool is_settled(std::uint64_t unix_nanos, const Clock& clock);

}  // namespace vostal

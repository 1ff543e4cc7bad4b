// Folders that refuse new entries, over the real disk.
#include "support/read_only_disk.h"

#include <fcntl.h>

#include <cerrno>

namespace vostal::testing {

namespace fs = std::filesystem;

// Paths are stored lexically normalized, so "a/./b" and "a/b" name the same folder. The mutex
// guards the set against calls from several threads.
void ReadOnlyDisk::make_read_only(const fs::path& folder) {
  std::lock_guard lock(mu_);
  read_only_.insert(folder.lexically_normal());
}

bool ReadOnlyDisk::lands_in_read_only(const fs::path& path) const {
  std::lock_guard lock(mu_);
  // Only the direct parent counts. With "/r" read-only, "/r/x" lands in it and "/r/x/y" does not.
  return read_only_.contains(path.lexically_normal().parent_path());
}

// Listing, facts and reads pass through unchanged; only changes to a read-only folder are refused.
Result<std::unique_ptr<FolderListing>> ReadOnlyDisk::open(const fs::path& folder) { return disk_.open(folder); }

Result<EntryFacts> ReadOnlyDisk::entry_at(const fs::path& path) { return disk_.entry_at(path); }

// Only creating opens are checked, and only when nothing exists at the path, so an existing file
// in a read-only folder still opens.
Result<UniqueFd> ReadOnlyDisk::open_regular(const fs::path& path, int flags, mode_t mode) {
  // A create of a file that is already there is an open, and the bits of the folder do not matter.
  if ((flags & O_CREAT) != 0 && lands_in_read_only(path) && !disk_.something_at(path))
    return fail(SyncError::io(EACCES));
  return disk_.open_regular(path, flags, mode);
}

Result<std::string> ReadOnlyDisk::read_small(const fs::path& path, std::size_t cap) {
  return disk_.read_small(path, cap);
}

Result<void> ReadOnlyDisk::rename_no_replace(const fs::path& from, const fs::path& to) {
  // Both ends are checked: moving an entry out of a read-only folder is refused as well as moving
  // one in.
  if (lands_in_read_only(from) || lands_in_read_only(to)) return fail(SyncError::io(EACCES));
  return disk_.rename_no_replace(from, to);
}

Result<void> ReadOnlyDisk::rename_replace(const fs::path& from, const fs::path& to) {
  if (lands_in_read_only(from) || lands_in_read_only(to)) return fail(SyncError::io(EACCES));
  return disk_.rename_replace(from, to);
}

bool ReadOnlyDisk::same_file(const fs::path& a, const fs::path& b) { return disk_.same_file(a, b); }

Result<void> ReadOnlyDisk::remove(const fs::path& path) {
  if (lands_in_read_only(path)) return fail(SyncError::io(EACCES));
  return disk_.remove(path);
}

Result<void> ReadOnlyDisk::make_folders(const fs::path& path) {
  // Each missing folder on the way is made in the one above it.
  for (fs::path step = path.lexically_normal(); step.has_relative_path(); step = step.parent_path()) {
    if (disk_.something_at(step)) break;
    if (lands_in_read_only(step)) return fail(SyncError::io(EACCES));
  }
  return disk_.make_folders(path);
}

Result<void> ReadOnlyDisk::remove_if_empty(const fs::path& folder) {
  // Refused even when the folder is not empty, because the check comes before the underlying call.
  if (lands_in_read_only(folder)) return fail(SyncError::io(EACCES));
  return disk_.remove_if_empty(folder);
}

// Syncing a folder changes no entries, so it passes through.
Result<void> ReadOnlyDisk::sync_folder(const fs::path& folder) { return disk_.sync_folder(folder); }

}  // namespace vostal::testing

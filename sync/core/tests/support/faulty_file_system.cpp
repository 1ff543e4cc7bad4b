// Faults, attribute bits and other names injected over the real disk.
#include "support/faulty_file_system.h"

#include <algorithm>
#include <utility>

namespace vostal::testing {

namespace fs = std::filesystem;

namespace {

using State = FaultyFileSystem::State;

// Every read of the shared State here takes its mutex. The error point is copied once when the
// listing opens, so fail_listing_after reaches only listings opened afterwards, and clear_faults
// does not cancel one already open.
class FaultyListing final : public FolderListing {
 public:
  FaultyListing(std::unique_ptr<FolderListing> disk, std::shared_ptr<State> state)
      : disk_(std::move(disk)), state_(std::move(state)) {
    std::lock_guard lock(state_->mu);
    if (auto it = state_->listing_errors.find(disk_->folder()); it != state_->listing_errors.end()) {
      error_after_ = it->second.first;
      error_ = it->second.second;
    }
  }

  const fs::path& folder() const override { return disk_->folder(); }

  bool reports_placeholders() const override {
    std::lock_guard lock(state_->mu);
    return state_->placeholders || disk_->reports_placeholders();
  }

  Result<bool> next(ListedEntry& entry) override {
    // Fires once, in place of the entry after error_after_ yielded ones. std::exchange clears
    // error_, so the next call continues the real listing with nothing skipped.
    if (error_ != 0 && yielded_ == error_after_) {
      return fail(SyncError::io(std::exchange(error_, 0)));
    }
    auto more = disk_->next(entry);
    if (!more || !*more) return more;
    ++yielded_;
    const fs::path on_disk = folder() / entry.name;
    // The lock is taken only after the disk read, so it is not held across the read.
    std::lock_guard lock(state_->mu);
    // Attribute bits are OR'ed onto the real ones and keyed by the real name; a zero reparse tag
    // leaves the real tag.
    if (auto it = state_->attributes.find(on_disk); it != state_->attributes.end()) {
      entry.attributes |= it->second.first;
      if (it->second.second != 0) entry.reparse_tag = it->second.second;
    }
    if (auto it = state_->listed_names.find(on_disk); it != state_->listed_names.end()) entry.name = it->second;
    return true;
  }

  Result<std::unique_ptr<FolderListing>> open_subfolder(const std::string& name) override {
    // Opening a subfolder is logged and checked as a List call on its full path, as open is. A
    // fault on a folder therefore hits whether the folder is reached from the top or from its
    // parent's listing.
    if (const int e = state_->call(DiskOp::List, folder() / name); e != 0) return fail(SyncError::io(e));
    auto sub = disk_->open_subfolder(name);
    if (!sub) return fail(std::move(sub.error()));
    return std::make_unique<FaultyListing>(std::move(*sub), state_);
  }

 private:
  std::unique_ptr<FolderListing> disk_;
  std::shared_ptr<State> state_;
  std::size_t yielded_ = 0;
  std::size_t error_after_ = 0;
  int error_ = 0;
};

}  // namespace

// Readable names for failure messages; "?" comes only for a value outside the enumerators.
std::string_view disk_op_name(DiskOp op) {
  switch (op) {
    case DiskOp::EntryAt:
      return "entry at";
    case DiskOp::OpenRegular:
      return "open regular";
    case DiskOp::ReadSmall:
      return "read small";
    case DiskOp::RenameNoReplace:
      return "rename without replacing";
    case DiskOp::RenameReplace:
      return "rename replacing";
    case DiskOp::SameFile:
      return "same file";
    case DiskOp::Remove:
      return "remove";
    case DiskOp::MakeFolders:
      return "make folders";
    case DiskOp::RemoveIfEmpty:
      return "remove if empty";
    case DiskOp::SyncFolder:
      return "sync folder";
    case DiskOp::List:
      return "list";
  }
  return "?";
}

// Builds a fault that fires on exactly the recorded call: nth counts the calls with the same op
// and path up to and including index. Example: with the calls Remove a, EntryAt a, Remove a, index
// 2 gives Remove on a with nth 2, once. The other path plays no part in the match. An index past
// the end makes recorded.at throw.
DiskFault fault_at_call(const std::vector<DiskCall>& recorded, std::size_t index, int errno_value) {
  const DiskCall& call = recorded.at(index);
  const auto nth = std::count_if(recorded.begin(), recorded.begin() + static_cast<std::ptrdiff_t>(index) + 1,
                                 [&call](const DiskCall& c) { return c.op == call.op && c.path == call.path; });
  return DiskFault{call.op, errno_value, call.path, static_cast<std::size_t>(nth), true};
}

// Every call is logged, whether or not it is faulted. Faults are tried in injection order, and a
// fault with no path matches any path. Only the first path is compared, so a rename fault matches
// its source. The first fault that fires ends the search, so faults after it do not count this
// call.
int State::call(DiskOp op, const fs::path& path, const fs::path& other) {
  std::lock_guard lock(mu);
  calls.push_back({op, path, other});
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    const DiskFault& f = it->fault;
    if (f.op != op || (f.path && *f.path != path)) continue;
    ++it->matched;
    // nth 0 fires on every match; otherwise only the nth match fires. For example, nth 2 lets the
    // first call through and fails the second.
    if (f.nth != 0 && it->matched != f.nth) continue;
    const int error = f.error;
    // Erasing invalidates the iterator, so the error is returned at once.
    if (f.once) faults.erase(it);
    return error;
  }
  return 0;
}

FaultyFileSystem::FaultyFileSystem(FileSystem& disk) : disk_(disk) {}

// Faults queue in order; an earlier fault matching the same call takes precedence.
void FaultyFileSystem::inject(DiskFault fault) {
  std::lock_guard lock(state_->mu);
  state_->faults.push_back({std::move(fault)});
}

// A given path, nth 0 and not once: fails every call of that op on that path until clear_faults.
void FaultyFileSystem::fail_always(DiskOp op, const fs::path& path, int errno_value) {
  inject(DiskFault{op, errno_value, path, 0, false});
}

// Attributes, listed names and the placeholder flag stay set; only faults and listing errors are
// removed.
void FaultyFileSystem::clear_faults() {
  std::lock_guard lock(state_->mu);
  state_->faults.clear();
  state_->listing_errors.clear();
}

std::size_t FaultyFileSystem::pending_faults() const {
  std::lock_guard lock(state_->mu);
  return state_->faults.size();
}

std::vector<DiskCall> FaultyFileSystem::calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

// Match counters are reset along with the log, so nth counts restart at the same point as the
// calls a later fault_at_call will index.
void FaultyFileSystem::clear_calls() {
  std::lock_guard lock(state_->mu);
  state_->calls.clear();
  for (auto& armed : state_->faults) armed.matched = 0;
}

void FaultyFileSystem::fail_listing_after(const fs::path& folder, std::size_t entries, int errno_value) {
  std::lock_guard lock(state_->mu);
  state_->listing_errors[folder] = {entries, errno_value};
}

void FaultyFileSystem::add_attributes(const fs::path& entry, std::uint32_t attributes, std::uint32_t reparse_tag) {
  std::lock_guard lock(state_->mu);
  state_->attributes[entry] = {attributes, reparse_tag};
}

void FaultyFileSystem::list_as(const fs::path& entry, std::string listed_name) {
  std::lock_guard lock(state_->mu);
  state_->listed_names[entry] = std::move(listed_name);
}

void FaultyFileSystem::report_placeholders() {
  std::lock_guard lock(state_->mu);
  state_->placeholders = true;
}

Result<std::unique_ptr<FolderListing>> FaultyFileSystem::open(const fs::path& folder) {
  // The real open runs only when no fault fires; a fired fault's errno comes back as an I/O error.
  if (const int e = state_->call(DiskOp::List, folder); e != 0) return fail(SyncError::io(e));
  auto listing = disk_.open(folder);
  if (!listing) return fail(std::move(listing.error()));
  return std::make_unique<FaultyListing>(std::move(*listing), state_);
}

// Each remaining call follows the same pattern: log itself, then return the injected errno as an
// I/O error in place of the disk call, or forward it unchanged.
Result<EntryFacts> FaultyFileSystem::entry_at(const fs::path& path) {
  if (const int e = state_->call(DiskOp::EntryAt, path); e != 0) return fail(SyncError::io(e));
  return disk_.entry_at(path);
}

Result<UniqueFd> FaultyFileSystem::open_regular(const fs::path& path, int flags, mode_t mode) {
  if (const int e = state_->call(DiskOp::OpenRegular, path); e != 0) return fail(SyncError::io(e));
  return disk_.open_regular(path, flags, mode);
}

Result<std::string> FaultyFileSystem::read_small(const fs::path& path, std::size_t cap) {
  if (const int e = state_->call(DiskOp::ReadSmall, path); e != 0) return fail(SyncError::io(e));
  return disk_.read_small(path, cap);
}

Result<void> FaultyFileSystem::rename_no_replace(const fs::path& from, const fs::path& to) {
  // Both paths are logged, but only `from` is compared against a fault's path.
  if (const int e = state_->call(DiskOp::RenameNoReplace, from, to); e != 0) return fail(SyncError::io(e));
  return disk_.rename_no_replace(from, to);
}

Result<void> FaultyFileSystem::rename_replace(const fs::path& from, const fs::path& to) {
  if (const int e = state_->call(DiskOp::RenameReplace, from, to); e != 0) return fail(SyncError::io(e));
  return disk_.rename_replace(from, to);
}

bool FaultyFileSystem::same_file(const fs::path& a, const fs::path& b) {
  // same_file has no error to return, so an injected fault reads as "not the same file".
  if (state_->call(DiskOp::SameFile, a, b) != 0) return false;
  return disk_.same_file(a, b);
}

Result<void> FaultyFileSystem::remove(const fs::path& path) {
  if (const int e = state_->call(DiskOp::Remove, path); e != 0) return fail(SyncError::io(e));
  return disk_.remove(path);
}

Result<void> FaultyFileSystem::make_folders(const fs::path& path) {
  if (const int e = state_->call(DiskOp::MakeFolders, path); e != 0) return fail(SyncError::io(e));
  return disk_.make_folders(path);
}

Result<void> FaultyFileSystem::remove_if_empty(const fs::path& folder) {
  if (const int e = state_->call(DiskOp::RemoveIfEmpty, folder); e != 0) return fail(SyncError::io(e));
  return disk_.remove_if_empty(folder);
}

Result<void> FaultyFileSystem::sync_folder(const fs::path& folder) {
  if (const int e = state_->call(DiskOp::SyncFolder, folder); e != 0) return fail(SyncError::io(e));
  return disk_.sync_folder(folder);
}

}  // namespace vostal::testing

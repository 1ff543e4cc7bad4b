// Placeholder handles and the operations on single placeholders.
#include "cloud/placeholder_handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <utility>

#include "cloud/crash_points.h"
#include "cloud/freed_content.h"
#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_mode.h"
#include "cloud/record_store.h"
#include "cloud/sync_root_registry.h"
#include "platform/file_times.h"
#include "platform/random.h"

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

struct Loaded {
  struct stat st {};
  PlaceholderRecord record;
  bool folder() const { return S_ISDIR(st.st_mode); }
  std::uint64_t size() const { return static_cast<std::uint64_t>(st.st_size); }
};

Result<struct stat> status_of(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return fail(last_os_error());
  return st;
}

Result<Loaded> load(const PlaceholderHandle& handle) {
  auto st = status_of(handle.fd());
  if (!st) return fail(st.error());
  auto record = read_record(handle.fd());
  if (!record) return fail(record.error());
  if (!*record) return fail(SyncError::io_text("the file is not a placeholder"));
  return Loaded{*st, std::move(**record)};
}

Result<void> require_exclusive(const PlaceholderHandle& handle) {
  if (!handle.exclusive()) return fail(SyncError::io(EACCES));
  return {};
}

Result<void> require_sync_root(const fs::path& path) {
  auto registry = SyncRootRegistry::for_user();
  if (!registry) return fail(registry.error());
  auto root = registry->root_holding(path);
  if (!root) return fail(root.error());
  if (!*root) return fail(SyncError::io_text("the file is not inside a sync root"));
  return {};
}

Result<void> set_times(int fd, const timespec& atime, const timespec& mtime) {
  const timespec times[2] = {atime, mtime};
  if (futimens(fd, times) != 0) return fail(last_os_error());
  return {};
}

// Our own content changes must not look like a program's write.
Result<void> restore_mtime(int fd, const struct stat& before) {
  return set_times(fd, timespec{0, UTIME_OMIT}, before.st_mtim);
}

// Holes over the whole file; where holes cannot be punched, a cut to zero and back.
Result<void> free_content(int fd, std::uint64_t size) {
  if (size == 0) return {};
  // Past the end too: a hole that stops inside the last block leaves that block allocated.
  constexpr std::uint64_t kChunk = 1 << 20;
  const std::uint64_t span = (size + kChunk - 1) / kChunk * kChunk;
  if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(span)) == 0) return {};
  if (errno != EOPNOTSUPP) return fail(last_os_error());
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return fail(last_os_error());
  return {};
}

SyncError not_in_sync() { return SyncError::io_text("the file is not in sync, so its content stays on the disk"); }

// Writes the record back, re-marking it in sync against the file as it is now.
Result<void> store(int fd, PlaceholderRecord& record, bool in_sync) {
  auto st = status_of(fd);
  if (!st) return fail(st.error());
  if (in_sync) {
    record.mark_in_sync(*st);
  } else {
    record.in_sync_mark = false;
  }
  return write_record(fd, record);
}

bool valid_entry_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The mode a plain new file gets here: 0666 under the process's umask.
mode_t new_file_mode() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Umask:")) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return 0644;
}

std::string temporary_name() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = ".vostal-new-";
  for (std::uint8_t b : random_bytes(8)) {
    name.push_back(kHex[b >> 4]);
    name.push_back(kHex[b & 15]);
  }
  return name;
}

// Size, times, record, facts and then no bits, in that order, on a file only its owner can
// write to and nobody can read.
Result<void> fill_new_placeholder(int fd, const NewPlaceholder& entry, mode_t own_mode) {
  crash_point("create.made");
  if (ftruncate(fd, static_cast<off_t>(entry.size)) != 0) return fail(last_os_error());
  crash_point("create.sized");
  if (auto t = set_times(fd, timespec_of_unix_nanos(entry.atime_ns), timespec_of_unix_nanos(entry.mtime_ns)); !t)
    return t;
  auto st = status_of(fd);
  if (!st) return fail(st.error());
  PlaceholderRecord record;
  record.identity = entry.identity;
  if (entry.mark_in_sync) record.mark_in_sync(*st);
  const std::string bytes = encode_record(record);
  if (fsetxattr(fd, kRecordAttribute, bytes.data(), bytes.size(), 0) != 0) return fail(last_os_error());
  crash_point("create.recorded");
  if (entry.size == 0) {
    if (fchmod(fd, own_mode) != 0) return fail(last_os_error());
    return {};
  }
  const std::string token = new_token();
  const std::string own = saved_mode_text(own_mode, token);
  if (fsetxattr(fd, kModeAttribute, own.data(), own.size(), 0) != 0) return fail(last_os_error());
  const FactsFile file = facts_file_at("/proc/self/fd/" + std::to_string(fd), *st);
  if (auto kept = keep_facts(file, {std::move(record), own_mode, token}); !kept) return kept;
  crash_point("create.facts");
  if (fchmod(fd, 0) != 0) return fail(last_os_error());
  crash_point("create.no_bits");
  return {};
}

// A new placeholder is whole before it appears at its name: made at a temporary name of the
// engine's own (a dot name, which nothing syncs) and moved into place, never over another file.
// A kill at any step leaves either nothing at the name or the complete placeholder.
Result<void> create_one(int dir_fd, const NewPlaceholder& entry, mode_t own_mode) {
  if (!valid_entry_name(entry.name)) return fail(SyncError::io(EINVAL));
  if (auto ok = require_identity_size(entry.identity); !ok) return ok;
  struct stat existing {};
  if (fstatat(dir_fd, entry.name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) return fail(SyncError::io(EEXIST));
  const std::string temporary = temporary_name();
  int fd = openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IWUSR);
  if (fd < 0) return fail(last_os_error());
  auto filled = fill_new_placeholder(fd, entry, own_mode);
  if (filled && renameat2(dir_fd, temporary.c_str(), dir_fd, entry.name.c_str(), RENAME_NOREPLACE) != 0)
    filled = fail(last_os_error());
  struct stat st {};
  if (!filled && fstat(fd, &st) == 0) {
    (void)forget_facts(st);
    unlinkat(dir_fd, temporary.c_str(), 0);
  }
  close(fd);
  return filled;
}

}  // namespace

Result<PlaceholderHandle> PlaceholderHandle::open(const fs::path& path, HandleAccess access) {
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) return fail(SyncError::io(ec.value()));
  // Non-blocking, so that a FIFO cannot hold the open; it is refused right after. A file nobody
  // may read is opened for writing only: the handle never reads content, and a kill during the
  // open then never leaves its holes readable.
  struct stat named {};
  if (::stat(full.c_str(), &named) != 0) return fail(last_os_error());
  const bool unreadable = has_no_bits(named);
  UniqueFd fd(open_for_layer(full.string(), (unreadable ? O_WRONLY : O_RDONLY) | O_NONBLOCK));
  if (!fd) return fail(last_os_error());
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return fail(SyncError::io(EINVAL));
  if (access == HandleAccess::Exclusive && S_ISREG(st.st_mode) && !unreadable) {
    // Freeing content needs a writable descriptor; reopen the very same file for it. A file
    // we may not write keeps its read-only one, and freeing it then fails.
    UniqueFd rw(open_for_layer("/proc/self/fd/" + std::to_string(fd.get()), O_RDWR));
    if (rw) fd = std::move(rw);
  }
  auto opened = FileOpen::acquire(st.st_dev, st.st_ino, access == HandleAccess::Exclusive);
  if (!opened) return fail(opened.error());
  return PlaceholderHandle(std::move(fd), std::move(full), access, std::move(*opened));
}

Result<PlaceholderInfo> get_info(const PlaceholderHandle& handle) {
  auto lock = lock_records();
  auto loaded = load(handle);
  if (!loaded) return fail(loaded.error());
  return PlaceholderInfo{loaded->record.in_sync(loaded->st), loaded->record.pin, loaded->record.identity,
                         loaded->record.keep_as_copy};
}

Result<void> convert(PlaceholderHandle& handle, std::string_view identity, bool mark_in_sync) {
  if (auto ok = require_exclusive(handle); !ok) return ok;
  if (auto ok = require_identity_size(identity); !ok) return ok;
  if (auto ok = require_sync_root(handle.path()); !ok) return ok;
  auto lock = lock_records();
  auto st = status_of(handle.fd());
  if (!st) return fail(st.error());
  auto existing = read_record(handle.fd());
  if (!existing) return fail(existing.error());
  if (*existing) return fail(SyncError::io_text("the file is a placeholder already"));
  PlaceholderRecord record;
  record.identity = identity;
  if (!S_ISDIR(st->st_mode)) record.add_on_disk(0, static_cast<std::uint64_t>(st->st_size));
  return store(handle.fd(), record, mark_in_sync);
}

Result<void> update(PlaceholderHandle& handle, const std::optional<PlaceholderMetadata>& metadata,
                    std::optional<std::string_view> identity, UpdateFlags flags) {
  if (auto ok = require_exclusive(handle); !ok) return ok;
  if (identity) {
    if (auto ok = require_identity_size(*identity); !ok) return ok;
  }
  auto lock = lock_records();
  auto loaded = load(handle);
  if (!loaded) return fail(loaded.error());
  PlaceholderRecord& record = loaded->record;
  const bool was_in_sync = record.in_sync(loaded->st);
  const bool resize = metadata && !loaded->folder() && metadata->size != loaded->size();
  if (flags.dehydrate && loaded->folder()) return fail(SyncError::io(EISDIR));
  if (flags.dehydrate && !was_in_sync) return fail(not_in_sync());
  if (resize && !flags.dehydrate)
    return fail(SyncError::io_text("a placeholder changes its size only while its content is freed"));

  const int fd = handle.fd();
  if (flags.dehydrate) {
    // The record says "missing" and the bits are gone before any hole is punched: a kill between
    // leaves real content that the layer fetches again, never holes that read as content.
    record.on_disk.clear();
    if (auto marked = store(fd, record, was_in_sync); !marked) return marked;
    crash_point("free.marked");
    if (auto freed = free_content(fd, loaded->size()); !freed) return freed;
    // Pages of it the kernel keeps for a mount would be read in place of the content.
    note_content_freed(loaded->st.st_dev, loaded->st.st_ino);
    crash_point("free.punched");
    if (resize && ftruncate(fd, static_cast<off_t>(metadata->size)) != 0) return fail(last_os_error());
  }
  if (metadata) {
    if (auto t = set_times(fd, timespec_of_unix_nanos(metadata->atime_ns), timespec_of_unix_nanos(metadata->mtime_ns));
        !t)
      return t;
  } else if (flags.dehydrate) {
    if (auto t = restore_mtime(fd, loaded->st); !t) return t;
  }
  if (identity) record.identity = *identity;
  return store(fd, record, flags.mark_in_sync || was_in_sync);
}

Result<std::vector<Result<void>>> create_placeholders(const fs::path& folder, std::span<const NewPlaceholder> entries) {
  std::error_code ec;
  fs::path full = fs::absolute(folder, ec);
  if (ec) return fail(SyncError::io(ec.value()));
  if (auto ok = require_sync_root(full); !ok) return fail(ok.error());
  int dir_fd = ::open(full.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return fail(last_os_error());
  std::vector<Result<void>> results;
  {
    auto lock = lock_records();
    const mode_t own_mode = new_file_mode();
    for (const NewPlaceholder& entry : entries) results.push_back(create_one(dir_fd, entry, own_mode));
  }
  ::close(dir_fd);
  return results;
}

Result<void> dehydrate(PlaceholderHandle& handle) {
  return update(handle, std::nullopt, std::nullopt, {.dehydrate = true});
}

Result<void> set_pin_state(PlaceholderHandle& handle, PinState pin) {
  if (auto ok = require_exclusive(handle); !ok) return ok;
  auto lock = lock_records();
  auto loaded = load(handle);
  if (!loaded) return fail(loaded.error());
  loaded->record.pin = pin;
  return write_record(handle.fd(), loaded->record);
}

Result<void> clear_in_sync(PlaceholderHandle& handle) {
  if (auto ok = require_exclusive(handle); !ok) return ok;
  auto lock = lock_records();
  auto loaded = load(handle);
  if (!loaded) return fail(loaded.error());
  return store(handle.fd(), loaded->record, false);
}

Result<void> revert(PlaceholderHandle& handle) {
  if (auto ok = require_exclusive(handle); !ok) return ok;
  auto lock = lock_records();
  auto loaded = load(handle);
  if (!loaded) return fail(loaded.error());
  if (!loaded->folder() && !loaded->record.fully_on_disk(loaded->size()))
    return fail(SyncError::io_text("the file's content is not all on this computer"));
  return remove_record(handle.fd());
}

}  // namespace vostal::cloud

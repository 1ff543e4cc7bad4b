// Renames with and without replacing, on renameat2 where the file system offers it.
#include "platform/rename.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_descriptor.h"

namespace vostal {

namespace {

// Without RENAME_NOREPLACE support a hard link gives the same guarantee for files:
// link() refuses an existing target. Folders have no such way and fail as before.
Result<void> link_then_unlink(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  if (::unlink(from.c_str()) != 0) {
    SyncError err = last_os_error();
    ::unlink(to.c_str());
    return fail(std::move(err));
  }
  return {};
}

}  // namespace

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    struct stat st;
    if (::lstat(from.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return link_then_unlink(from, to);
  }
  return fail(SyncError::io(err));
}

Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
  return {};
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat sa;
  struct stat sb;
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

Result<void> sync_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  if (::fsync(fd.get()) != 0) return fail(last_os_error());
  return {};
}

}  // namespace vostal

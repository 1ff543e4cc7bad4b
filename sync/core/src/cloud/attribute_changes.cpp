// Changes of a file's attributes through the mount (mode, owner, size, times), and the record
// of a file a program changed.
#define FUSE_USE_VERSION 312

#include "cloud/attribute_changes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "cloud/inode_table.h"
#include "cloud/placeholder_mode.h"
#include "cloud/placeholder_record.h"
#include "cloud/record_store.h"

namespace vostal::cloud {

// A file a program changed holds only content that is on the disk: it was brought whole
// before the change, or cut to nothing by it. The record says so, or the layer would take
// the new part for a hole. The mount saw the change, so the record it settles from is the one
// kept before it: what the program wrote is its own, never bytes to keep apart as a change made
// while nothing watched.
void settle_record(int fd) {
  auto lock = lock_records();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto read = read_record_as_found(fd);
  if (!read || !read->record) return;
  PlaceholderRecord& record = read->kept ? *read->kept : *read->record;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!read->settled && record.fully_on_disk(size)) return;
  if (read->settled) record.on_disk.clear();
  record.add_on_disk(0, size);
  (void)write_record(fd, record);
}

namespace {

// A change of size: content the new size keeps comes to the disk first.
int change_size(RootMount::State& s, fuse_req_t req, Inode& node, const std::string& path, off_t size) {
  UniqueFd fd(open_for_layer(path, O_WRONLY));
  if (!fd) return errno;
  if (size != 0) {
    if (int err = bring_whole_open(s, req, node, fd.get()); err) return err;
  }
  if (ftruncate(fd.get(), size) != 0) return errno;
  settle_record(fd.get());
  return 0;
}

int change_times(int fd, const struct stat& attr, int valid) {
  timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
  if (valid & FUSE_SET_ATTR_ATIME_NOW)
    times[0].tv_nsec = UTIME_NOW;
  else if (valid & FUSE_SET_ATTR_ATIME)
    times[0] = attr.st_atim;
  if (valid & FUSE_SET_ATTR_MTIME_NOW)
    times[1].tv_nsec = UTIME_NOW;
  else if (valid & FUSE_SET_ATTR_MTIME)
    times[1] = attr.st_mtim;
  // The descriptor's own file, a link itself where it is one.
  return utimensat(fd, "", times, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

}  // namespace

// Every change reaches the very file the inode is (see hold_file), through a descriptor of it:
// never a file that took its name since, never what a link points to.
int change_attributes(RootMount::State& s, fuse_req_t req, Inode& node, const struct stat& attr, int valid,
                      int open_fd) {
  UniqueFd held;
  if (int err = hold_file(s, node, open_fd, held); err) return err;
  struct stat st {};
  if (fstat(held.get(), &st) != 0) return errno;
  // The descriptor's path leads to its file itself, whatever name it has by now.
  const std::string path = proc_path(held.get());
  if (valid & FUSE_SET_ATTR_MODE) {
    if (S_ISLNK(st.st_mode)) return EOPNOTSUPP;  // a link has no mode of its own on Linux
    if (auto changed = change_mode(path, attr.st_mode); !changed) return error_code(changed.error());
  }
  if (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
    const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr.st_gid : static_cast<gid_t>(-1);
    if (fchownat(held.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return errno;
  }
  if (valid & FUSE_SET_ATTR_SIZE) {
    if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    if (int err = change_size(s, req, node, path, attr.st_size); err) return err;
  }
  if (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
    if (int err = change_times(held.get(), attr, valid); err) return err;
  }
  return 0;
}

}  // namespace vostal::cloud

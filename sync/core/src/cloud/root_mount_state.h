// What the parts of the mount share: the inode of each file the kernel knows, the state of a
// mounted sync root, and the steps of root_mount.cpp that the other parts take.
#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 312
#endif

#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/folder_change_feed.h"
#include "cloud/freed_content.h"
#include "cloud/mount_session.h"
#include "cloud/notice_thread.h"
#include "cloud/root_mount.h"
#include "cloud/waiting_reads.h"
#include "ground/error.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

inline std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

struct Inode;

// What the kernel keeps of a file's attributes and shows to programs from its cache: a change
// underneath that leaves all of these as they are (a fetch's own writes: the record, the time
// put back, the bits coming back) need not make it ask again. The change time, the access time
// and the count of blocks are left out: they show anew once the kernel's cache time runs out.
struct ShownAttributes {
  mode_t mode = 0;  // as shown: a file's own mode while it has no bits underneath
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  off_t size = 0;
  dev_t rdev = 0;
  std::int64_t mtime_s = 0;
  long mtime_ns = 0;

  // `st` with its shown mode.
  static ShownAttributes of(const struct stat& st) {
    return {st.st_mode, st.st_uid,  st.st_gid,         st.st_nlink,
            st.st_size, st.st_rdev, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  }
  bool operator==(const ShownAttributes&) const = default;
};

// A name of a file within a folder.
struct Name {
  Inode* folder = nullptr;
  std::string name;
  bool operator==(const Name&) const = default;
};

// A folder holds an O_PATH descriptor; anything else is reached by its name in the folder it
// was last seen in, so that a program looking at many files costs no descriptor per file.
struct Inode {
  // O_PATH; folders only. Shared with the calls that reach a file through it, so that a folder
  // released meanwhile stays open until they are done.
  std::shared_ptr<const UniqueFd> fd;
  Inode* parent = nullptr;  // not a folder: where it was last seen (kept alive by `children`)
  std::string name;         // not a folder: its name there
  // Not a folder: the other names a file with several (hard links) was seen by, to reach it by
  // when `name` goes; each keeps its folder alive like `parent` (mu).
  std::vector<Name> other_names;
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t lookups = 0;
  std::uint64_t children = 0;  // names of inodes in this folder (`parent` and `other_names`)
  std::vector<int> opens;      // descriptors of programs' opens of the file (guarded by mu)
  int watch = -1;              // folders: its number in the change feed, -1 while not watched (mu)
  // Folders: the name the kernel was last given the folder by, compared only, never followed:
  // a change underneath that leaves that name to the folder drops nothing of it (mu).
  const Inode* told_in = nullptr;
  std::string told_name;
  // The attributes last given to the kernel, since it last dropped them; none where it may
  // hold anything (mu).
  std::optional<ShownAttributes> told;
  bool folder() const { return fd != nullptr; }
  int dir() const { return fd ? fd->get() : -1; }
};

// Where an inode's file is now, for the *at calls: a folder by its own descriptor, anything
// else by name within its folder. `path` names it for calls that take paths.
struct Place {
  std::shared_ptr<const UniqueFd> held;  // the folder's descriptor, open while the place is used
  int dirfd = -1;
  std::string name;  // empty for a folder
  std::string path;
  int flags() const { return name.empty() ? AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW : AT_SYMLINK_NOFOLLOW; }
  const char* at_name() const { return name.empty() ? "" : name.c_str(); }
};

// A file underneath by its device and number; a listing of a large folder looks up each entry.
using FileKey = std::pair<dev_t, ino_t>;
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const noexcept {
    return std::hash<ino_t>{}(key.second) ^ (std::hash<dev_t>{}(key.first) * 0x9e3779b97f4a7c15ULL);
  }
};

struct RootMount::State {
  std::filesystem::path folder;
  std::filesystem::path point;  // the folder as the table of mounts names it
  std::filesystem::path underneath;
  UniqueFd root_fd;  // the folder underneath, opened before mounting
  Inode root;
  std::mutex mu;
  std::unordered_map<FileKey, Inode*, FileKeyHash> inodes;  // guarded by mu; root excluded
  std::map<int, Inode*> watched;                            // guarded by mu: folders by their watch number
  std::unordered_set<Inode*> linked;                        // guarded by mu: files with `other_names`
  // Names that a request through the mount changes right now (mu): the kernel learns of the
  // change from the answer, and the feed's echo of it must not drop what the answer gave.
  std::map<std::pair<const Inode*, std::string>, int> changing;
  std::unique_ptr<FolderChangeFeed> changes;
  std::unique_ptr<NoticeThread> notices;  // what requests' handlers tell the kernel
  std::unique_ptr<FreedContentListener> freed_content;
  fuse_session* session = nullptr;
  MountedBy mounted_by = MountedBy::None;
  std::thread loop;
  std::atomic<bool> loop_ended{false};
  std::shared_ptr<WaitingReads> waiting = std::make_shared<WaitingReads>();
  dev_t mount_dev = 0;
  // The kernel offered that lookups and listings of one folder may run at once, and the answer
  // to its INIT, not yet written, takes that on (see init_answer.h). Notices to the kernel may be
  // written before that answer: only the message with the INIT request's number is it.
  std::atomic<bool> mark_init_answer{false};
  std::atomic<std::uint64_t> init_number{0};
  // A pin state is one of the layer's own facts, not a change the folder's watchers are meant
  // to see, yet the content it asks for comes in (or goes) only with a pass.
  std::function<void()> pin_set;

  Inode& inode(fuse_ino_t ino) { return ino == FUSE_ROOT_ID ? root : *reinterpret_cast<Inode*>(ino); }

  void note_open(Inode& node, int fd, bool open) {
    std::lock_guard lock(mu);
    if (open)
      node.opens.push_back(fd);
    else
      std::erase(node.opens, fd);
  }

  Place place(const Inode& node) {
    if (node.folder()) return {node.fd, node.dir(), {}, proc_path(node.dir())};
    std::lock_guard lock(mu);
    return {node.parent->fd, node.parent->dir(), node.name, proc_path(node.parent->dir()) + "/" + node.name};
  }

  // The path of an inode's file underneath, for the layer's calls that take paths.
  std::optional<std::filesystem::path> path_of(const Inode& node) {
    if (&node == &root) return underneath;
    std::shared_ptr<const UniqueFd> held = node.fd;
    bool in_root = false;
    std::string name;
    if (!node.folder()) {
      std::lock_guard lock(mu);
      held = node.parent->fd;
      in_root = node.parent == &root;
      name = node.name;
    }
    auto where = in_root ? std::optional<std::filesystem::path>(underneath) : folder_path(held->get());
    if (!where) return std::nullopt;
    return name.empty() ? *where : *where / name;
  }

 private:
  std::optional<std::filesystem::path> folder_path(int fd) const {
    char buf[PATH_MAX];
    ssize_t n = readlink(proc_path(fd).c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    std::string text(buf, static_cast<std::size_t>(n));
    const std::string prefix = folder.native() + "/";
    if (!text.starts_with(prefix) || text.ends_with(" (deleted)")) return std::nullopt;
    return underneath / text.substr(prefix.size());
  }
};

inline RootMount::State& state_of(fuse_req_t req) { return *static_cast<RootMount::State*>(fuse_req_userdata(req)); }

inline fuse_ino_t ino_of(const RootMount::State& s, const Inode& node) {
  return &node == &s.root ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(&node);
}

// The error number a program gets for a failure.
inline int error_code(const SyncError& error) { return error.os_code > 0 ? error.os_code : EIO; }

// Brings all of a file a program holds open to the disk, while the request waits (root_mount.cpp).
int bring_whole_open(RootMount::State& s, fuse_req_t req, Inode& node, int fd);

}  // namespace vostal::cloud

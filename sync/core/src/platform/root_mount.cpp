// The FUSE file system over a sync root: inodes that hold the folders underneath by O_PATH
// descriptors and reach files by name within them, opens that bring content in before it is
// read or changed, and the pin and content attributes.
#define FUSE_USE_VERSION 312

#include "platform/root_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

#include "platform/cloud_fetch.h"
#include "platform/folder_change_feed.h"
#include "platform/open_registry.h"
#include "platform/placeholder_handle.h"
#include "platform/placeholder_mode.h"
#include "platform/placeholder_record.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

constexpr long kFuseMagic = 0x65735546;
// The engine changes files underneath, not through the mount. In a folder that is watched,
// each such change makes the kernel drop what it keeps of the names and attributes concerned,
// and what it keeps may last long enough for a listing of a large folder and a stat of each
// entry. Where the watches ran out, it must not outlive a second.
constexpr double kWatchedCacheSeconds = 10.0;
constexpr double kCacheSeconds = 1.0;
// A read of content that is not on the disk holds its serving thread until the data came, and
// the kernel sends one for every program that reads such a file at the time (up to 64 reads
// ahead at once, and plain reads besides). Threads enough for all of them, so that a lookup, a
// listing or a save never waits in line behind reads; the threads of a burst end after it.
constexpr unsigned kMostServingThreads = 256;
constexpr unsigned kIdleServingThreads = 16;

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A folder holds an O_PATH descriptor; anything else is reached by its name in the folder it
// was last seen in, so that a program looking at many files costs no descriptor per file.
struct Inode {
  UniqueFd fd;              // O_PATH; folders only
  Inode* parent = nullptr;  // not a folder: where it was last seen (kept alive by `children`)
  std::string name;         // not a folder: its name there
  dev_t dev = 0;
  ino_t ino = 0;
  std::uint64_t lookups = 0;
  std::uint64_t children = 0;  // inodes that name this folder as their parent
  std::vector<int> opens;      // descriptors of programs' opens of the file (guarded by mu)
  int watch = -1;              // folders: its number in the change feed, -1 while not watched (mu)
  bool folder() const { return static_cast<bool>(fd); }
};

// Where an inode's file is now, for the *at calls: a folder by its own descriptor, anything
// else by name within its folder. `path` names it for calls that take paths.
struct Place {
  int dirfd = -1;
  std::string name;  // empty for a folder
  std::string path;
  int flags() const { return name.empty() ? AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW : AT_SYMLINK_NOFOLLOW; }
  const char* at_name() const { return name.empty() ? "" : name.c_str(); }
};

// An open file of a program. The open counts against the layer's exclusive handles, so the
// engine never frees content that a program holds open.
struct OpenFile {
  UniqueFd fd;
  std::optional<FileOpen> open;
  bool whole = false;  // known to have all its content on the disk
  bool writes = false;
  std::uint64_t settled_end = 0;  // the record says the content up to here is on the disk
};

// A file underneath by its device and number; a listing of a large folder looks up each entry.
using FileKey = std::pair<dev_t, ino_t>;
struct FileKeyHash {
  std::size_t operator()(const FileKey& key) const noexcept {
    return std::hash<ino_t>{}(key.second) ^ (std::hash<dev_t>{}(key.first) * 0x9e3779b97f4a7c15ULL);
  }
};

struct OpenDir {
  DIR* dir = nullptr;
  ~OpenDir() {
    if (dir) closedir(dir);
  }
};

}  // namespace

struct RootMount::State {
  fs::path folder;
  fs::path underneath;
  UniqueFd root_fd;  // the folder underneath, opened before mounting
  Inode root;
  std::mutex mu;
  std::unordered_map<FileKey, Inode*, FileKeyHash> inodes;  // guarded by mu; root excluded
  std::map<int, Inode*> watched;                            // guarded by mu: folders by their watch number
  std::unique_ptr<FolderChangeFeed> changes;
  fuse_session* session = nullptr;
  bool mounted = false;
  std::thread loop;
  std::atomic<bool> loop_ended{false};
  dev_t mount_dev = 0;
  // A pin state is one of the layer's own facts, not a change the folder's watchers are meant
  // to see, yet the content it asks for comes in (or goes) only with a pass.
  std::function<void()> pin_set;

  Inode& inode(fuse_ino_t ino) { return ino == FUSE_ROOT_ID ? root : *reinterpret_cast<Inode*>(ino); }

  // A descriptor of a program's open of the file, or -1.
  int open_of(const Inode& node) {
    std::lock_guard lock(mu);
    return node.opens.empty() ? -1 : node.opens.front();
  }

  void note_open(Inode& node, int fd, bool open) {
    std::lock_guard lock(mu);
    if (open)
      node.opens.push_back(fd);
    else
      std::erase(node.opens, fd);
  }

  Place place(const Inode& node) {
    if (node.folder()) return {node.fd.get(), {}, proc_path(node.fd.get())};
    std::lock_guard lock(mu);
    return {node.parent->fd.get(), node.name, proc_path(node.parent->fd.get()) + "/" + node.name};
  }

  // The path of an inode's file underneath, for the layer's calls that take paths.
  std::optional<fs::path> path_of(const Inode& node) {
    if (&node == &root) return underneath;
    const Inode* folder_node = &node;
    std::string name;
    if (!node.folder()) {
      std::lock_guard lock(mu);
      folder_node = node.parent;
      name = node.name;
    }
    auto where = folder_path(*folder_node);
    if (!where) return std::nullopt;
    return name.empty() ? *where : *where / name;
  }

 private:
  std::optional<fs::path> folder_path(const Inode& node) const {
    if (&node == &root) return underneath;
    char buf[PATH_MAX];
    ssize_t n = readlink(proc_path(node.fd.get()).c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
    std::string text(buf, static_cast<std::size_t>(n));
    const std::string prefix = folder.native() + "/";
    if (!text.starts_with(prefix) || text.ends_with(" (deleted)")) return std::nullopt;
    return underneath / text.substr(prefix.size());
  }
};

namespace {

RootMount::State& state_of(fuse_req_t req) { return *static_cast<RootMount::State*>(fuse_req_userdata(req)); }

OpenFile& file_of(fuse_file_info* fi) { return *reinterpret_cast<OpenFile*>(fi->fh); }

fuse_ino_t ino_of(const RootMount::State& s, const Inode& node) {
  return &node == &s.root ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(&node);
}

// Watches a folder for changes made underneath (mu held).
void watch_folder(RootMount::State& s, Inode& node) {
  if (!s.changes || node.watch >= 0) return;
  node.watch = s.changes->watch(node.fd.get());
  if (node.watch >= 0) s.watched[node.watch] = &node;
}

void unwatch_folder(RootMount::State& s, Inode& node) {
  if (node.watch < 0) return;
  s.watched.erase(node.watch);
  if (s.changes) s.changes->unwatch(node.watch);
  node.watch = -1;
}

// How long the kernel may keep what it was told of an entry of the folder, or of the folder's
// own attributes (mu held).
double cache_seconds(const RootMount::State& s, const Inode& folder) {
  return folder.watch >= 0 && s.changes->working() ? kWatchedCacheSeconds : kCacheSeconds;
}

// The same for whatever the inode is (mu held).
double cache_seconds_of(const RootMount::State& s, const Inode& node) {
  if (node.folder()) return cache_seconds(s, node);
  return node.parent ? cache_seconds(s, *node.parent) : kCacheSeconds;
}

// Names the inode's parent as `parent` and its name as `name` (mu held).
void set_place(Inode& node, Inode* parent, const std::string& name) {
  if (node.parent != parent) {
    ++parent->children;
    if (node.parent) --node.parent->children;
    node.parent = parent;
  }
  node.name = name;
}

// Frees inodes that the kernel forgot and no other inode names as its folder (mu held).
void release_unused(RootMount::State& s, Inode* node) {
  while (node && node != &s.root && node->lookups == 0 && node->children == 0) {
    Inode* parent = node->parent;
    if (parent) --parent->children;
    unwatch_folder(s, *node);
    s.inodes.erase({node->dev, node->ino});
    delete node;
    node = parent;
  }
}

// Fills an entry for the name in the folder, adding a lookup to its inode.
int do_lookup(RootMount::State& s, fuse_ino_t parent, const char* name, fuse_entry_param& e) {
  std::memset(&e, 0, sizeof e);
  Inode& folder = s.inode(parent);
  const int dirfd = folder.fd.get();
  if (fstatat(dirfd, name, &e.attr, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  UniqueFd fd;
  if (S_ISDIR(e.attr.st_mode)) {
    fd = UniqueFd(openat(dirfd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return errno;
    if (fstatat(fd.get(), "", &e.attr, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0) return errno;
  }
  e.attr.st_mode = shown_mode(proc_path(dirfd) + "/" + name, e.attr);
  std::lock_guard lock(s.mu);
  auto key = std::make_pair(e.attr.st_dev, e.attr.st_ino);
  if (e.attr.st_dev == s.root.dev && e.attr.st_ino == s.root.ino) {
    e.ino = FUSE_ROOT_ID;
    e.attr_timeout = e.entry_timeout = std::min(cache_seconds(s, folder), cache_seconds(s, s.root));
    return 0;
  }
  Inode*& node = s.inodes[key];
  if (!node) {
    node = new Inode;
    node->fd = std::move(fd);
    node->dev = e.attr.st_dev;
    node->ino = e.attr.st_ino;
  }
  if (S_ISDIR(e.attr.st_mode) && !node->folder()) {
    // The number of a file that went, used again by a new folder.
    if (node->parent) --node->parent->children;
    node->parent = nullptr;
    node->name.clear();
    node->fd = std::move(fd);
  }
  // Seen here last: a file renamed or linked meanwhile is reached by this name from now on.
  if (!node->folder()) set_place(*node, &folder, name);
  if (node->folder()) watch_folder(s, *node);
  e.attr_timeout = e.entry_timeout = std::min(cache_seconds(s, folder), cache_seconds_of(s, *node));
  ++node->lookups;
  e.ino = reinterpret_cast<fuse_ino_t>(node);
  return 0;
}

void forget_one(RootMount::State& s, fuse_ino_t ino, std::uint64_t n) {
  if (ino == FUSE_ROOT_ID) return;
  Inode* node = &s.inode(ino);
  std::lock_guard lock(s.mu);
  node->lookups -= std::min(n, node->lookups);
  release_unused(s, node);
}

// The status of an inode's file, which must still be the same file.
int stat_node(RootMount::State& s, const Inode& node, struct stat& st) {
  const Place at = s.place(node);
  if (fstatat(at.dirfd, at.at_name(), &st, at.flags()) != 0) return errno;
  if (st.st_ino != node.ino || st.st_dev != node.dev) {
    if (&node != &s.root) return ESTALE;
  }
  return 0;
}

void reply_entry(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_entry_param e;
  if (int err = do_lookup(state_of(req), parent, name, e); err) {
    fuse_reply_err(req, err);
    return;
  }
  fuse_reply_entry(req, &e);
}

// Whether a regular file's content from offset for length bytes is on the disk. Facts that
// cannot be read count as "not here", so that a fetch decides, never the file's holes.
bool content_on_disk(const Result<std::optional<PlaceholderRecord>>& record, std::uint64_t size, std::uint64_t offset,
                     std::uint64_t length) {
  if (!record) return false;
  if (!*record) return true;
  if (offset >= size) return true;
  return (*record)->covers(offset, std::min(length, size - offset));
}

int error_code(const SyncError& error) { return error.os_code > 0 ? error.os_code : EIO; }

// Brings a file's content from offset for length bytes (negative: to the end) to the disk.
int bring_content(RootMount::State& s, Inode& node, std::uint64_t offset, std::int64_t length) {
  auto path = s.path_of(node);
  if (!path) return EIO;
  if (auto fetched = fetch_content(*path, offset, length); !fetched) {
    // The reader sees only EIO; the debug lines of files on demand say why.
    if (std::getenv("VOSTAL_OD_DEBUG") != nullptr) {
      const std::string line = "   [ondemand] read of " + path->string() + " failed: " + fetched.error().text + "\n";
      (void)!write(STDERR_FILENO, line.data(), line.size());
    }
    return EIO;
  }
  return 0;
}

// A change of content needs all of it on the disk first, or the holes would be sent as zeros.
int bring_whole(RootMount::State& s, Inode& node) {
  struct stat st {};
  if (int err = stat_node(s, node, st); err) return err;
  if (!S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (content_on_disk(read_record(fs::path(s.place(node).path), true), size, 0, size)) return 0;
  return bring_content(s, node, 0, -1);
}

// The same for a file a program holds open, whose name may be gone meanwhile.
int bring_whole_open(RootMount::State& s, Inode& node, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (content_on_disk(read_record(fd), size, 0, size)) return 0;
  return bring_content(s, node, 0, -1);
}

// What the kernel must drop after a change underneath: the folder's names (one or all) and
// attributes, and the attributes of what the name leads to.
struct Stale {
  fuse_ino_t folder = 0;
  std::string name;
  bool names = false;
  fuse_ino_t child = 0;
};

std::vector<Stale> stale_after(RootMount::State& s, const std::vector<FolderChange>& batch) {
  std::vector<Stale> stale;
  std::lock_guard lock(s.mu);
  for (const FolderChange& change : batch) {
    auto found = s.watched.find(change.folder);
    if (found == s.watched.end()) continue;
    Inode& folder = *found->second;
    Stale one{ino_of(s, folder), change.name, change.names, 0};
    struct stat attr {};
    if (!change.name.empty() && fstatat(folder.fd.get(), change.name.c_str(), &attr, AT_SYMLINK_NOFOLLOW) == 0) {
      auto child = s.inodes.find({attr.st_dev, attr.st_ino});
      if (child != s.inodes.end()) one.child = ino_of(s, *child->second);
    }
    stale.push_back(std::move(one));
  }
  return stale;
}

// Everything the kernel may know, for changes that were lost: the names of files and every
// attribute. A folder's own name is held to the longer time at worst.
std::vector<Stale> everything_stale(RootMount::State& s) {
  std::vector<Stale> stale{{FUSE_ROOT_ID, {}, false, 0}};
  std::lock_guard lock(s.mu);
  for (const auto& [key, node] : s.inodes) {
    if (!node->folder() && node->parent)
      stale.push_back({ino_of(s, *node->parent), node->name, true, ino_of(s, *node)});
    else
      stale.push_back({ino_of(s, *node), {}, false, 0});
  }
  return stale;
}

// Called with no lock held: the kernel may wait for a request on the same folder to finish.
void tell_kernel(RootMount::State& s, const std::vector<Stale>& stale) {
  std::unordered_set<fuse_ino_t> folders_told;
  for (const Stale& one : stale) {
    if (one.names) (void)fuse_lowlevel_notify_inval_entry(s.session, one.folder, one.name.c_str(), one.name.size());
    if ((one.names || one.name.empty()) && folders_told.insert(one.folder).second)
      (void)fuse_lowlevel_notify_inval_inode(s.session, one.folder, -1, 0);
    if (one.child) (void)fuse_lowlevel_notify_inval_inode(s.session, one.child, -1, 0);
  }
}

void on_changes_underneath(RootMount::State& s, const std::vector<FolderChange>& batch, bool overflowed) {
  tell_kernel(s, overflowed ? everything_stale(s) : stale_after(s, batch));
}

void op_init(void*, fuse_conn_info* conn) {
  if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
  if (conn->capable & FUSE_CAP_SPLICE_MOVE) conn->want |= FUSE_CAP_SPLICE_MOVE;
  // Our own handlers serve many readers at once; the kernel must not hold them in line.
  conn->want |= FUSE_CAP_ASYNC_READ;
  // A listing brings every entry's attributes along (a lookup costs no descriptor), so that
  // `ls -l` and `find -ls` ask nothing more per entry; always, not only for the first listing.
  if (conn->capable & FUSE_CAP_READDIRPLUS) conn->want |= FUSE_CAP_READDIRPLUS;
  conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
  // More reads ahead in flight at once.
  conn->max_background = 64;
  conn->congestion_threshold = 48;
}

void op_lookup(fuse_req_t req, fuse_ino_t parent, const char* name) { reply_entry(req, parent, name); }

void op_forget(fuse_req_t req, fuse_ino_t ino, std::uint64_t n) {
  forget_one(state_of(req), ino, n);
  fuse_reply_none(req);
}

void op_forget_multi(fuse_req_t req, std::size_t count, fuse_forget_data* forgets) {
  for (std::size_t i = 0; i < count; ++i) forget_one(state_of(req), forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void op_getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  const Inode& node = s.inode(ino);
  struct stat st {};
  std::string path = s.place(node).path;
  int err = stat_node(s, node, st);
  if (err && !node.folder()) {
    // A file a program holds open, gone from its name meanwhile (removed or renamed).
    const int fd = fi && fi->fh ? reinterpret_cast<OpenFile*>(fi->fh)->fd.get() : s.open_of(node);
    if (fd >= 0) {
      err = fstat(fd, &st) == 0 ? 0 : errno;
      path = proc_path(fd);
    }
  }
  if (err) {
    fuse_reply_err(req, err);
    return;
  }
  st.st_mode = shown_mode(path, st);
  double seconds = kCacheSeconds;
  {
    std::lock_guard lock(s.mu);
    seconds = cache_seconds_of(s, node);
  }
  fuse_reply_attr(req, &st, seconds);
}

// A file a program changed holds only content that is on the disk: it was brought whole
// before the change, or cut to nothing by it. The record says so, or the layer would take
// the new part for a hole.
void settle_record(int fd) {
  auto lock = lock_records();
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto record = read_record(fd);
  if (!record || !*record) return;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if ((*record)->fully_on_disk(size)) return;
  (*record)->add_on_disk(0, size);
  (void)write_record(fd, **record);
}

// Through the program's own open of the file when it gives one (ftruncate), which still
// reaches the file when its name is gone; otherwise by its place.
int change_attributes(RootMount::State& s, Inode& node, const struct stat& attr, int valid, int open_fd) {
  Place at = s.place(node);
  if (open_fd >= 0) at = {open_fd, {}, proc_path(open_fd)};
  const std::string& path = at.path;
  if (valid & FUSE_SET_ATTR_MODE) {
    if (auto changed = change_mode(path, attr.st_mode); !changed) return error_code(changed.error());
  }
  if (valid & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) {
    const uid_t uid = (valid & FUSE_SET_ATTR_UID) ? attr.st_uid : static_cast<uid_t>(-1);
    const gid_t gid = (valid & FUSE_SET_ATTR_GID) ? attr.st_gid : static_cast<gid_t>(-1);
    if (fchownat(at.dirfd, at.at_name(), uid, gid, at.flags()) != 0) return errno;
  }
  if (valid & FUSE_SET_ATTR_SIZE) {
    if (attr.st_size != 0) {
      if (int err = open_fd >= 0 ? bring_whole_open(s, node, open_fd) : bring_whole(s, node); err) return err;
    }
    UniqueFd fd(open_for_layer(path, O_WRONLY));
    if (!fd) return errno;
    if (ftruncate(fd.get(), attr.st_size) != 0) return errno;
    settle_record(fd.get());
  }
  if (valid & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) {
    timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
    if (valid & FUSE_SET_ATTR_ATIME_NOW)
      times[0].tv_nsec = UTIME_NOW;
    else if (valid & FUSE_SET_ATTR_ATIME)
      times[0] = attr.st_atim;
    if (valid & FUSE_SET_ATTR_MTIME_NOW)
      times[1].tv_nsec = UTIME_NOW;
    else if (valid & FUSE_SET_ATTR_MTIME)
      times[1] = attr.st_mtim;
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return errno;
  }
  return 0;
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  const int open_fd = fi && fi->fh && !node.folder() ? file_of(fi).fd.get() : -1;
  if (int err = change_attributes(s, node, *attr, valid, open_fd); err) {
    fuse_reply_err(req, err);
    return;
  }
  op_getattr(req, ino, fi);
}

void op_readlink(fuse_req_t req, fuse_ino_t ino) {
  char buf[PATH_MAX + 1];
  RootMount::State& s = state_of(req);
  const Place at = s.place(s.inode(ino));
  ssize_t n = readlinkat(at.dirfd, at.at_name(), buf, sizeof buf);
  if (n < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  if (static_cast<std::size_t>(n) >= sizeof buf) {
    fuse_reply_err(req, ENAMETOOLONG);
    return;
  }
  buf[n] = '\0';
  fuse_reply_readlink(req, buf);
}

void op_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
  if (mknodat(state_of(req).inode(parent).fd.get(), name, mode, rdev) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, parent, name);
}

void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  if (mkdirat(state_of(req).inode(parent).fd.get(), name, mode) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, parent, name);
}

void op_symlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
  if (symlinkat(link, state_of(req).inode(parent).fd.get(), name) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, parent, name);
}

void op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
  RootMount::State& s = state_of(req);
  const Place at = s.place(s.inode(ino));
  if (linkat(at.dirfd, at.at_name(), s.inode(parent).fd.get(), name, at.name.empty() ? AT_EMPTY_PATH : 0) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, parent, name);
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_reply_err(req, unlinkat(state_of(req).inode(parent).fd.get(), name, 0) == 0 ? 0 : errno);
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  fuse_reply_err(req, unlinkat(state_of(req).inode(parent).fd.get(), name, AT_REMOVEDIR) == 0 ? 0 : errno);
}

// A file renamed through the mount is reached by its new name at once.
void follow_rename(RootMount::State& s, Inode& folder, const char* name) {
  struct stat st {};
  if (fstatat(folder.fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  std::lock_guard lock(s.mu);
  auto found = s.inodes.find({st.st_dev, st.st_ino});
  if (found != s.inodes.end() && !found->second->folder()) set_place(*found->second, &folder, name);
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
               unsigned int flags) {
  RootMount::State& s = state_of(req);
  Inode& to = s.inode(newparent);
  const int done = renameat2(s.inode(parent).fd.get(), name, to.fd.get(), newname, static_cast<int>(flags));
  const int err = done == 0 ? 0 : errno;
  if (done == 0) follow_rename(s, to, newname);
  if (done == 0 && (flags & RENAME_EXCHANGE)) follow_rename(s, s.inode(parent), name);
  fuse_reply_err(req, err);
}

bool changes_content(int flags) { return (flags & O_ACCMODE) != O_RDONLY && !(flags & O_TRUNC); }

// The engine holds a file alone only for a moment (a pin, a freeing, a check before a send): a
// program's open waits that out rather than failing, and gives up with EBUSY only after a while.
Result<FileOpen> acquire_waiting(dev_t dev, ino_t ino, bool exclusive) {
  constexpr auto kLongestWait = std::chrono::seconds(2);
  const auto until = std::chrono::steady_clock::now() + kLongestWait;
  for (;;) {
    auto opened = FileOpen::acquire(dev, ino, exclusive);
    if (opened || std::chrono::steady_clock::now() >= until) return opened;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Opens the file underneath for a program; content a change would need is brought first.
int open_file(RootMount::State& s, Inode& node, int flags, std::unique_ptr<OpenFile>& out) {
  if (changes_content(flags)) {
    if (int err = bring_whole(s, node); err) return err;
  }
  auto file = std::make_unique<OpenFile>();
  file->fd = UniqueFd(open_for_layer(s.place(node).path, flags & ~O_NOFOLLOW));
  if (!file->fd) return errno;
  struct stat st {};
  if (fstat(file->fd.get(), &st) != 0) return errno;
  if (st.st_ino != node.ino || st.st_dev != node.dev) return ESTALE;
  file->writes = (flags & O_ACCMODE) != O_RDONLY;
  if (auto opened = acquire_waiting(node.dev, node.ino, false))
    file->open.emplace(std::move(*opened));
  else
    return EBUSY;
  out = std::move(file);
  return 0;
}

void reply_open(RootMount::State& s, Inode& node, fuse_req_t req, fuse_file_info* fi, std::unique_ptr<OpenFile> file) {
  fi->fh = reinterpret_cast<std::uint64_t>(file.get());
  // What the kernel keeps of a file stays: content comes into it only through our reads,
  // which wait for it, and a change of size or time underneath makes the kernel drop it.
  fi->keep_cache = 1;
  s.note_open(node, file->fd.get(), true);
  if (fuse_reply_open(req, fi) == 0)
    file.release();
  else
    s.note_open(node, file->fd.get(), false);
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  std::unique_ptr<OpenFile> file;
  if (int err = open_file(s, s.inode(ino), fi->flags, file); err) {
    fuse_reply_err(req, err);
    return;
  }
  reply_open(s, s.inode(ino), req, fi, std::move(file));
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  UniqueFd fd(openat(s.inode(parent).fd.get(), name, ((fi->flags | O_CREAT) & ~O_NOFOLLOW) | O_CLOEXEC, mode));
  if (!fd) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_entry_param e;
  if (int err = do_lookup(s, parent, name, e); err) {
    fuse_reply_err(req, err);
    return;
  }
  auto file = std::make_unique<OpenFile>();
  file->fd = std::move(fd);
  if (auto opened = FileOpen::acquire(e.attr.st_dev, e.attr.st_ino, false)) file->open.emplace(std::move(*opened));
  fi->fh = reinterpret_cast<std::uint64_t>(file.get());
  Inode& node = s.inode(e.ino);
  s.note_open(node, file->fd.get(), true);
  if (fuse_reply_create(req, &e, fi) == 0)
    file.release();
  else
    s.note_open(node, file->fd.get(), false);
}

// Whether [offset, offset + length) is on the disk; a file that is whole is remembered as such.
bool range_on_disk(OpenFile& file, std::uint64_t offset, std::uint64_t length) {
  if (file.whole) return true;
  struct stat st {};
  if (fstat(file.fd.get(), &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto record = read_record(file.fd.get());
  if (content_on_disk(record, size, 0, size)) {
    file.whole = true;
    return true;
  }
  return content_on_disk(record, size, offset, length);
}

void op_read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  OpenFile& file = file_of(fi);
  const auto start = static_cast<std::uint64_t>(offset);
  if (!range_on_disk(file, start, size)) {
    // A failed fetch is an error for the reader, never the zeros of a hole.
    if (int err = bring_content(s, s.inode(ino), start, static_cast<std::int64_t>(size)); err) {
      fuse_reply_err(req, err);
      return;
    }
    if (!range_on_disk(file, start, size)) {
      fuse_reply_err(req, EIO);
      return;
    }
  }
  fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
  buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  buf.buf[0].fd = file.fd.get();
  buf.buf[0].pos = offset;
  fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
}

// A program that grows a file through the mount has all of it on the disk (opening it for a
// change brought it whole first): its record says so at once, not only at the close, so that
// every other open reads the new part rather than fetching it from the drive.
void settle_growth(OpenFile& file, std::uint64_t end) {
  if (end <= file.settled_end) return;
  settle_record(file.fd.get());
  file.settled_end = end;
}

void op_write_buf(fuse_req_t req, fuse_ino_t, fuse_bufvec* in, off_t offset, fuse_file_info* fi) {
  fuse_bufvec out = FUSE_BUFVEC_INIT(fuse_buf_size(in));
  out.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  out.buf[0].fd = file_of(fi).fd.get();
  out.buf[0].pos = offset;
  ssize_t n = fuse_buf_copy(&out, in, static_cast<fuse_buf_copy_flags>(0));
  if (n < 0) {
    fuse_reply_err(req, static_cast<int>(-n));
    return;
  }
  settle_growth(file_of(fi), static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(n));
  fuse_reply_write(req, static_cast<std::size_t>(n));
}

void op_flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  if (file_of(fi).writes) settle_record(file_of(fi).fd.get());
  int copy = dup(file_of(fi).fd.get());
  fuse_reply_err(req, copy >= 0 && close(copy) == 0 ? 0 : errno);
}

void op_release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if (file_of(fi).writes) settle_record(file_of(fi).fd.get());
  state_of(req).note_open(state_of(req).inode(ino), file_of(fi).fd.get(), false);
  delete &file_of(fi);
  fuse_reply_err(req, 0);
}

void op_fsync(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
  const int fd = file_of(fi).fd.get();
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  int fd = openat(state_of(req).inode(ino).fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // a folder
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  auto dir = std::make_unique<OpenDir>();
  dir->dir = fdopendir(fd);
  if (!dir->dir) {
    const int err = errno;
    close(fd);
    fuse_reply_err(req, err);
    return;
  }
  fi->fh = reinterpret_cast<std::uint64_t>(dir.get());
  if (fuse_reply_open(req, fi) == 0) dir.release();
}

// Entries with their attributes when `plus`, so that a listing followed by a stat of each
// entry (ls -l, find -ls) costs no round trip per entry.
void read_folder(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi, bool plus) {
  RootMount::State& s = state_of(req);
  OpenDir& dir = *reinterpret_cast<OpenDir*>(fi->fh);
  std::vector<char> buf(size);
  std::size_t used = 0;
  seekdir(dir.dir, offset);
  for (;;) {
    errno = 0;
    dirent* entry = readdir(dir.dir);
    if (!entry) {
      if (errno != 0 && used == 0) {
        fuse_reply_err(req, errno);
        return;
      }
      break;
    }
    const std::string_view name = entry->d_name;
    const bool dots = name == "." || name == "..";
    std::size_t need = 0;
    if (plus && !dots) {
      fuse_entry_param e;
      if (do_lookup(s, ino, entry->d_name, e) != 0) continue;  // gone meanwhile
      need = fuse_add_direntry_plus(req, buf.data() + used, size - used, entry->d_name, &e,
                                    static_cast<off_t>(entry->d_off));
      if (need > size - used) {
        forget_one(s, e.ino, 1);
        break;
      }
    } else {
      fuse_entry_param e{};
      e.attr.st_ino = entry->d_ino;
      e.attr.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
      need = plus ? fuse_add_direntry_plus(req, buf.data() + used, size - used, entry->d_name, &e,
                                           static_cast<off_t>(entry->d_off))
                  : fuse_add_direntry(req, buf.data() + used, size - used, entry->d_name, &e.attr,
                                      static_cast<off_t>(entry->d_off));
      if (need > size - used) break;
    }
    used += need;
  }
  fuse_reply_buf(req, buf.data(), used);
}

void op_readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
  read_folder(req, ino, size, offset, fi, false);
}

void op_readdirplus(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
  read_folder(req, ino, size, offset, fi, true);
}

void op_releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  delete reinterpret_cast<OpenDir*>(fi->fh);
  fuse_reply_err(req, 0);
}

void op_fsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
  const int fd = dirfd(reinterpret_cast<OpenDir*>(fi->fh)->dir);
  fuse_reply_err(req, (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

void op_statfs(fuse_req_t req, fuse_ino_t ino) {
  struct statvfs st {};
  if (fstatvfs(state_of(req).place(state_of(req).inode(ino)).dirfd, &st) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_reply_statfs(req, &st);
}

// The pin and content attributes, and the record that programs never see or write.
std::optional<std::string> own_attribute(RootMount::State& s, Inode& node, std::string_view name, int& err) {
  const std::string path = s.place(node).path;
  struct stat st {};
  if (int e = stat_node(s, node, st); e) {
    err = e;
    return std::nullopt;
  }
  // A /proc link leads to the file itself.
  Result<std::optional<PlaceholderRecord>> read =
      S_ISLNK(st.st_mode) ? std::optional<PlaceholderRecord>{} : read_record(fs::path(path), true);
  if (!read) {
    err = error_code(read.error());
    return std::nullopt;
  }
  const std::optional<PlaceholderRecord>& record = *read;
  if (name == kContentAttribute) {
    if (!S_ISREG(st.st_mode)) {
      err = ENODATA;
      return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!record || record->fully_on_disk(size)) return std::string("whole");
    return std::string(record->on_disk.empty() ? "none" : "partial");
  }
  if (name == kPinAttribute) {
    if (!record) {
      err = ENODATA;
      return std::nullopt;
    }
    switch (record->pin) {
      case PinState::Pinned:
        return std::string("pinned");
      case PinState::Unpinned:
        return std::string("unpinned");
      case PinState::Unspecified:
        return std::string("unspecified");
    }
  }
  err = ENODATA;
  return std::nullopt;
}

bool is_own_name(std::string_view name) {
  return name == kPinAttribute || name == kContentAttribute || name == kRecordAttribute || name == kModeAttribute;
}

void reply_value(fuse_req_t req, std::string_view value, std::size_t size) {
  if (size == 0)
    fuse_reply_xattr(req, value.size());
  else if (size < value.size())
    fuse_reply_err(req, ERANGE);
  else
    fuse_reply_buf(req, value.data(), value.size());
}

void op_getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  if (is_own_name(name)) {
    int err = 0;
    auto value = name == std::string_view(kRecordAttribute) ? std::nullopt : own_attribute(s, node, name, err);
    if (!value)
      fuse_reply_err(req, err ? err : ENODATA);
    else
      reply_value(req, *value, size);
    return;
  }
  std::vector<char> buf(size);
  ssize_t n = getxattr(s.place(node).path.c_str(), name, size ? buf.data() : nullptr, size);
  if (n < 0)
    fuse_reply_err(req, errno);
  else if (size == 0)
    fuse_reply_xattr(req, static_cast<std::size_t>(n));
  else
    fuse_reply_buf(req, buf.data(), static_cast<std::size_t>(n));
}

std::optional<PinState> pin_named(std::string_view value) {
  if (value == "pinned") return PinState::Pinned;
  if (value == "unpinned") return PinState::Unpinned;
  if (value == "unspecified") return PinState::Unspecified;
  return std::nullopt;
}

int set_pin(RootMount::State& s, Inode& node, PinState pin) {
  auto path = s.path_of(node);
  if (!path) return EIO;
  auto handle = PlaceholderHandle::open(*path, HandleAccess::Exclusive);
  if (!handle) return handle.error().os_code > 0 ? handle.error().os_code : EBUSY;
  if (auto done = set_pin_state(*handle, pin); !done) return ENOTSUP;
  if (s.pin_set) s.pin_set();
  return 0;
}

void op_setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, std::size_t size, int flags) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  if (name == std::string_view(kPinAttribute)) {
    auto pin = pin_named(std::string_view(value, size));
    fuse_reply_err(req, pin ? set_pin(s, node, *pin) : EINVAL);
    return;
  }
  if (is_own_name(name)) {
    fuse_reply_err(req, EPERM);
    return;
  }
  const int done = setxattr(s.place(node).path.c_str(), name, value, size, flags);
  fuse_reply_err(req, done == 0 ? 0 : errno);
}

void op_listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  const std::string path = s.place(node).path;
  std::string names;
  ssize_t n = listxattr(path.c_str(), nullptr, 0);
  if (n > 0) {
    names.resize(static_cast<std::size_t>(n));
    n = listxattr(path.c_str(), names.data(), names.size());
    names.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  std::string shown;
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t end = names.find('\0', at);
    const std::string_view one(names.data() + at, (end == std::string::npos ? names.size() : end) - at);
    if (!one.empty() && !is_own_name(one)) shown.append(one).push_back('\0');
    at = end == std::string::npos ? names.size() : end + 1;
  }
  for (const char* own : {kContentAttribute, kPinAttribute}) {
    int err = 0;
    if (own_attribute(s, node, own, err)) shown.append(own).push_back('\0');
  }
  reply_value(req, shown, size);
}

void op_removexattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  if (name == std::string_view(kPinAttribute)) {
    fuse_reply_err(req, set_pin(s, node, PinState::Unspecified));
    return;
  }
  if (is_own_name(name)) {
    fuse_reply_err(req, EPERM);
    return;
  }
  fuse_reply_err(req, removexattr(s.place(node).path.c_str(), name) == 0 ? 0 : errno);
}

fuse_lowlevel_ops make_ops() {
  fuse_lowlevel_ops ops{};
  ops.init = op_init;
  ops.lookup = op_lookup;
  ops.forget = op_forget;
  ops.forget_multi = op_forget_multi;
  ops.getattr = op_getattr;
  ops.setattr = op_setattr;
  ops.readlink = op_readlink;
  ops.mknod = op_mknod;
  ops.mkdir = op_mkdir;
  ops.symlink = op_symlink;
  ops.link = op_link;
  ops.unlink = op_unlink;
  ops.rmdir = op_rmdir;
  ops.rename = op_rename;
  ops.open = op_open;
  ops.create = op_create;
  ops.read = op_read;
  ops.write_buf = op_write_buf;
  ops.flush = op_flush;
  ops.release = op_release;
  ops.fsync = op_fsync;
  ops.opendir = op_opendir;
  ops.readdir = op_readdir;
  ops.readdirplus = op_readdirplus;
  ops.releasedir = op_releasedir;
  ops.fsyncdir = op_fsyncdir;
  ops.statfs = op_statfs;
  ops.getxattr = op_getxattr;
  ops.setxattr = op_setxattr;
  ops.listxattr = op_listxattr;
  ops.removexattr = op_removexattr;
  return ops;
}

// libfuse reads its options like a command line.
fuse_session* new_session(const fuse_lowlevel_ops& ops, void* userdata) {
  const char* argv[] = {"vostal", "-o", "default_permissions,fsname=vostal,subtype=vostal", nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(argv));
  fuse_session* se = fuse_session_new(&args, &ops, sizeof ops, userdata);
  fuse_opt_free_args(&args);
  return se;
}

// A stat of the folder may still be answered from the kernel's cache; statfs always asks.
bool is_dead_mount(const fs::path& folder) {
  struct statfs st {};
  if (::statfs(folder.c_str(), &st) != 0) return errno == ENOTCONN;
  return false;
}

int run_program(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Lazily, so that a program still holding something there does not keep the folder hidden.
bool unmount_lazily(const fs::path& folder) {
  if (run_program({"fusermount3", "-u", "-z", "-q", folder.string()}) == 0) return true;
  return umount2(folder.c_str(), MNT_DETACH) == 0;
}

// A connection that still serves after its unmount (a program holds a file open there) is
// aborted, so that the serving threads end.
void abort_connection(dev_t dev) {
  const std::string path = "/sys/fs/fuse/connections/" + std::to_string(minor(dev)) + "/abort";
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd) (void)!write(fd.get(), "1", 1);
}

// Every folder a program has looked up holds a descriptor of the folder underneath until the
// kernel forgets it: a tree of many folders needs more than the usual soft limit of 1024.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)setrlimit(RLIMIT_NOFILE, &limit);
}

// The folders mounted by this process now, for a process that ends without unwinding.
std::mutex g_live_mu;
std::vector<fs::path> g_live_mounts;  // guarded by g_live_mu

void note_live(const fs::path& folder, bool live) {
  std::lock_guard lock(g_live_mu);
  std::erase(g_live_mounts, folder);
  if (live) g_live_mounts.push_back(folder);
}

using LoopConfig = std::unique_ptr<fuse_loop_config, decltype(&fuse_loop_cfg_destroy)>;

// Where it cannot be made, the loop runs on libfuse's own defaults.
LoopConfig loop_config() {
  LoopConfig config(fuse_loop_cfg_create(), &fuse_loop_cfg_destroy);
  if (!config) return config;
  fuse_loop_cfg_set_clone_fd(config.get(), 0);
  fuse_loop_cfg_set_max_threads(config.get(), kMostServingThreads);
  fuse_loop_cfg_set_idle_threads(config.get(), kIdleServingThreads);
  return config;
}

Result<void> start_session(RootMount::State& s) {
  raise_descriptor_limit();
  static const fuse_lowlevel_ops ops = make_ops();
  s.session = new_session(ops, &s);
  if (!s.session) return fail(SyncError::io_text("the folder could not be served for files on demand"));
  if (fuse_session_mount(s.session, s.folder.c_str()) != 0) {
    fuse_session_destroy(s.session);
    s.session = nullptr;
    return fail(SyncError::io_text("the folder could not be mounted for files on demand"));
  }
  s.mounted = true;
  note_live(s.folder, true);
  // Without the feed every folder is held to the short time.
  if (auto feed = FolderChangeFeed::start(
          [&s](const auto& batch, bool overflowed) { on_changes_underneath(s, batch, overflowed); })) {
    s.changes = std::move(*feed);
    std::lock_guard lock(s.mu);
    watch_folder(s, s.root);
  }
  s.loop = std::thread([&s] {
    LoopConfig config = loop_config();
    fuse_session_loop_mt(s.session, config.get());
    s.loop_ended.store(true);
  });
  struct stat st {};
  if (::stat(s.folder.c_str(), &st) == 0) s.mount_dev = st.st_dev;
  return {};
}

void stop_session(RootMount::State& s) {
  if (!s.session) return;
  if (s.changes) s.changes->stop();
  fuse_session_exit(s.session);
  if (s.mounted) fuse_session_unmount(s.session);
  note_live(s.folder, false);
  if (s.loop.joinable()) {
    // The loop ends once the kernel drops the connection; a program that holds a file open
    // keeps it, and then the connection is aborted.
    for (int i = 0; i < 200 && !s.loop_ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!s.loop_ended.load() && s.mount_dev) abort_connection(s.mount_dev);
    s.loop.join();
  }
  fuse_session_destroy(s.session);
  s.session = nullptr;
}

}  // namespace

RootMount::RootMount(std::unique_ptr<State> state) : state_(std::move(state)) {}

RootMount::~RootMount() {
  stop_session(*state_);
  std::lock_guard lock(state_->mu);
  for (auto& [key, node] : state_->inodes) delete node;  // parents among them too: no order needed
  state_->inodes.clear();
}

const fs::path& RootMount::folder() const { return state_->folder; }
const fs::path& RootMount::underneath() const { return state_->underneath; }

Result<std::unique_ptr<RootMount>> RootMount::mount(const fs::path& folder, std::function<void()> pin_set) {
  if (auto cleared = clear_dead_mount(folder); !cleared) return fail(cleared.error());
  auto s = std::make_unique<State>();
  s->pin_set = std::move(pin_set);
  s->folder = folder.lexically_normal();
  if (s->folder.native().size() > 1 && s->folder.native().back() == '/') s->folder = s->folder.parent_path();
  s->root_fd = UniqueFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!s->root_fd) return fail(last_os_error());
  struct statfs fst {};
  if (fstatfs(s->root_fd.get(), &fst) == 0 && fst.f_type == kFuseMagic)
    return fail(SyncError::io_text("the folder is served by another file system in user space already"));
  s->root.fd = UniqueFd(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!s->root.fd) return fail(last_os_error());
  struct stat st {};
  if (fstat(s->root.fd.get(), &st) != 0) return fail(last_os_error());
  s->root.dev = st.st_dev;
  s->root.ino = st.st_ino;
  s->underneath = proc_path(s->root_fd.get());
  if (auto started = start_session(*s); !started) return fail(started.error());
  return std::unique_ptr<RootMount>(new RootMount(std::move(s)));
}

bool root_mounts_work() {
  static const bool works = [] {
    std::string dir = (fs::temp_directory_path() / "vostal-mount-probe-XXXXXX").string();
    if (!mkdtemp(dir.data())) return false;
    static const fuse_lowlevel_ops ops{};
    fuse_session* se = new_session(ops, nullptr);
    bool mounted = false;
    if (se) {
      mounted = fuse_session_mount(se, dir.c_str()) == 0;
      if (mounted) fuse_session_unmount(se);
      fuse_session_destroy(se);
    }
    rmdir(dir.c_str());
    return mounted;
  }();
  return works;
}

Result<void> clear_dead_mount(const fs::path& folder) {
  if (!is_dead_mount(folder)) return {};
  if (unmount_lazily(folder) && !is_dead_mount(folder)) return {};
  return fail(SyncError::io_text("a mount left at the folder could not be taken away"));
}

void detach_mounts() {
  std::lock_guard lock(g_live_mu);
  for (const fs::path& folder : g_live_mounts) (void)unmount_lazily(folder);
  g_live_mounts.clear();
}

bool is_underneath_path(const fs::path& path) { return path.native().starts_with("/proc/self/fd/"); }

fs::path folder_path_of(const fs::path& path) {
  if (!is_underneath_path(path)) return path;
  const std::string& text = path.native();
  const std::size_t number_end = text.find('/', std::strlen("/proc/self/fd/"));
  const std::string link = text.substr(0, number_end);
  char buf[PATH_MAX];
  ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return path;
  std::string folder(buf, static_cast<std::size_t>(n));
  if (number_end != std::string::npos) folder += text.substr(number_end);
  return folder;
}

}  // namespace vostal::cloud

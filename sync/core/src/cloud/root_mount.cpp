// The FUSE file system over a sync root: a handler for each request, opens and changes that
// bring content in first, reads that wait for a fetch, and the session that serves them. The
// inode table, attribute changes, extended attributes and mounting have files of their own.
#define FUSE_USE_VERSION 312

#include "cloud/root_mount.h"

#include <dirent.h>
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/attribute_changes.h"
#include "cloud/changes_underneath.h"
#include "cloud/cloud_fetch.h"
#include "cloud/extended_attributes.h"
#include "cloud/folder_change_feed.h"
#include "cloud/freed_content.h"
#include "cloud/init_answer.h"
#include "cloud/inode_table.h"
#include "cloud/mount_session.h"
#include "cloud/mount_table.h"
#include "cloud/notice_thread.h"
#include "cloud/open_registry.h"
#include "cloud/own_requests.h"
#include "cloud/placeholder_facts.h"
#include "cloud/placeholder_mode.h"
#include "cloud/placeholder_record.h"
#include "cloud/record_store.h"
#include "cloud/root_mount_state.h"
#include "cloud/serving_loop.h"
#include "cloud/waiting_reads.h"
#include "platform/program_spawn.h"
#include "platform/served_folders.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

namespace fs = std::filesystem;

namespace {

constexpr long kFuseMagic = 0x65735546;
// A read of content that is not on the disk waits off the serving threads (see WaitingReads),
// but opens and other changes that need content still hold theirs until the data came. Threads
// enough for a burst of them, so that a lookup, a listing or a save never waits in line behind
// them; the threads of a burst end after it.
constexpr unsigned kMostServingThreads = 256;
constexpr unsigned kIdleServingThreads = 16;
// A program reading many files asks for the next within this: the listener looks for it before
// it sleeps (see serving_loop.h), for waking a thread on another processor costs more.
constexpr std::chrono::microseconds kLookForNextRequest{200};
// A request the listener serves itself for longer than this (a download from a slow drive) has
// another thread take over listening.
constexpr std::chrono::microseconds kServingWatchPeriod{2000};

std::optional<fs::path> link_target(const fs::path& link) {
  char buf[PATH_MAX];
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  return fs::path(std::string(buf, static_cast<std::size_t>(n)));
}

// An open file of a program. The open counts against the layer's exclusive handles, so the
// engine never frees content that a program holds open.
struct OpenFile {
  // The file underneath. For a file without bits that is opened only for reading, an O_PATH
  // descriptor of it until its content is read (see reading_fd).
  UniqueFd fd;
  std::optional<FileOpen> open;
  std::atomic<bool> whole{false};  // known to have all its content on the disk (reads run at once)
  bool writes = false;
  std::uint64_t settled_end = 0;  // the record says the content up to here is on the disk
  bool deferred = false;          // `fd` is O_PATH: reads go through `readable`
  int flags = 0;                  // the program's, for the open that was put off
  std::mutex opening;
  UniqueFd readable;                 // guarded by opening
  std::atomic<int> readable_fd{-1};  // readable's descriptor once open
  // A read of this open has looked at what is on the disk (see op_read).
  std::atomic<bool> looked{false};
};

struct OpenDir {
  DIR* dir = nullptr;
  ~OpenDir() {
    if (dir) closedir(dir);
  }
};

OpenFile& file_of(fuse_file_info* fi) { return *reinterpret_cast<OpenFile*>(fi->fh); }

void reply_entry(fuse_req_t req, fuse_ino_t parent, const char* name) {
  RootMount::State& s = state_of(req);
  fuse_entry_param e;
  if (int err = do_lookup(s, parent, name, e); err) {
    fuse_reply_err(req, err);
    return;
  }
  // The kernel did not take the entry (the program gave up waiting): its lookup goes back.
  if (fuse_reply_entry(req, &e) != 0) {
    untold(s, e.ino);
    forget_one(s, e.ino, 1);
  }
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

// A program sees only EIO when content could not be fetched; the debug lines of files on demand
// say why.
void note_failed_fetch(const fs::path& path, const SyncError& error) {
  if (std::getenv("VOSTAL_OD_DEBUG") == nullptr) return;
  const std::string line = "   [ondemand] read of " + path.string() + " failed: " + error.text + "\n";
  (void)!write(STDERR_FILENO, line.data(), line.size());
}

// Not an error number: the request was answered already (its program interrupted the wait for
// content), and nothing may answer it again.
constexpr int kAnsweredAlready = -1;

void reply_failure(fuse_req_t req, int err) {
  if (err != kAnsweredAlready) fuse_reply_err(req, err);
}

// Brings a file's content from offset for length bytes (negative: to the end) to the disk, while
// the request waits; its program may interrupt the wait (EINTR, or kAnsweredAlready).
int bring_content(RootMount::State& s, fuse_req_t req, Inode& node, std::uint64_t offset, std::int64_t length) {
  auto path = s.path_of(node);
  if (!path) return EIO;
  bool answered = false;
  if (auto fetched = fetch_for_request(req, *path, offset, length, answered); !fetched) {
    if (answered) return kAnsweredAlready;
    if (fetched.error().os_code == EINTR) return EINTR;
    note_failed_fetch(*path, fetched.error());
    return EIO;
  }
  return 0;
}

// A change of content needs all of it on the disk first, or the holes would be sent as zeros.
int bring_whole(RootMount::State& s, fuse_req_t req, Inode& node) {
  struct stat st {};
  if (int err = stat_node(s, node, st); err) return err;
  if (!S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (content_on_disk(read_record(fs::path(s.place(node).path), true), size, 0, size)) return 0;
  return bring_content(s, req, node, 0, -1);
}

}  // namespace

// The same for a file a program holds open, whose name may be gone meanwhile.
int bring_whole_open(RootMount::State& s, fuse_req_t req, Inode& node, int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (content_on_disk(read_record(fd), size, 0, size)) return 0;
  return bring_content(s, req, node, 0, -1);
}

namespace {

void op_init(void* userdata, fuse_conn_info* conn) {
  if (conn->capable & FUSE_CAP_SPLICE_WRITE) conn->want |= FUSE_CAP_SPLICE_WRITE;
  if (conn->capable & FUSE_CAP_SPLICE_MOVE) conn->want |= FUSE_CAP_SPLICE_MOVE;
  // Our own handlers serve many readers at once; the kernel must not hold them in line, nor the
  // lookups of one folder (every change of what a lookup notes is under the state's lock).
  conn->want |= FUSE_CAP_ASYNC_READ;
  if (conn->capable & FUSE_CAP_PARALLEL_DIROPS) {
    conn->want |= FUSE_CAP_PARALLEL_DIROPS;
    static_cast<RootMount::State*>(userdata)->mark_init_answer.store(true);
  }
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
  Inode& node = s.inode(ino);
  struct stat st {};
  int err = stat_node(s, node, st);
  std::string path = s.place(node).path;
  UniqueFd held;  // a file a program holds open, gone from its name meanwhile (removed or renamed)
  if (err && !node.folder() && hold_file(s, node, fi && fi->fh ? file_of(fi).fd.get() : -1, held) == 0) {
    err = fstat(held.get(), &st) == 0 ? 0 : errno;
    path = proc_path(held.get());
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
    note_told(node, st);
  }
  if (fuse_reply_attr(req, &st, seconds) != 0) untold(s, ino);
}

void op_setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int valid, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  const int open_fd = fi && fi->fh && !node.folder() ? file_of(fi).fd.get() : -1;
  if (int err = change_attributes(s, req, node, *attr, valid, open_fd); err) {
    reply_failure(req, err);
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

// Marks the names a request through the mount changes, from before the change underneath until
// after the answer (see State::changing).
class ChangingNames {
 public:
  ChangingNames(RootMount::State& s, std::vector<std::pair<const Inode*, std::string>> names)
      : s_(s), names_(std::move(names)) {
    std::lock_guard lock(s_.mu);
    for (const auto& one : names_) ++s_.changing[one];
  }
  ChangingNames(const ChangingNames&) = delete;
  ChangingNames& operator=(const ChangingNames&) = delete;
  ~ChangingNames() {
    std::lock_guard lock(s_.mu);
    for (const auto& one : names_) {
      if (--s_.changing[one] == 0) s_.changing.erase(one);
    }
  }

 private:
  RootMount::State& s_;
  std::vector<std::pair<const Inode*, std::string>> names_;
};

ChangingNames changing_name(fuse_req_t req, fuse_ino_t parent, const char* name) {
  RootMount::State& s = state_of(req);
  return ChangingNames(s, {{&s.inode(parent), name}});
}

// The kernel gives the mode of a new file, folder or node with the program's umask applied
// already; the process's own must not apply a second time. A serving thread takes file-system
// attributes of its own (umask, working folder) once, and for each creation a umask of none,
// leaving the rest of the process, and the thread's other work, under the usual one.
class WithoutOwnUmask {
 public:
  WithoutOwnUmask() {
    thread_local const bool own = unshare(CLONE_FS) == 0;
    if (own) kept_ = umask(0);
  }
  WithoutOwnUmask(const WithoutOwnUmask&) = delete;
  WithoutOwnUmask& operator=(const WithoutOwnUmask&) = delete;
  ~WithoutOwnUmask() {
    if (kept_) umask(*kept_);
  }

 private:
  std::optional<mode_t> kept_;
};

void op_mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
  const ChangingNames changing = changing_name(req, parent, name);
  int made = 0;
  {
    WithoutOwnUmask exact;
    made = mknodat(state_of(req).inode(parent).dir(), name, mode, rdev);
  }
  if (made != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, parent, name);
}

void op_mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  const ChangingNames changing = changing_name(req, parent, name);
  int made = 0;
  {
    WithoutOwnUmask exact;
    made = mkdirat(state_of(req).inode(parent).dir(), name, mode);
  }
  if (made != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, parent, name);
}

void op_symlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name) {
  const ChangingNames changing = changing_name(req, parent, name);
  if (symlinkat(link, state_of(req).inode(parent).dir(), name) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  reply_entry(req, parent, name);
}

// The kernel must ask again for the attributes of a file whose names changed (its count of
// links, its change time): they are the same for each of its names. The handler of a request
// hands the notice on rather than wait for the kernel to take it.
void attributes_changed(RootMount::State& s, fuse_ino_t ino) {
  if (ino == 0 || !s.notices) return;
  s.notices->post([session = s.session, ino] { (void)fuse_lowlevel_notify_inval_inode(session, ino, -1, 0); });
}

// A second name for a file. Its content comes to the disk first, so that every name of the
// file reads as the file, also underneath while vostal is not running, and the engine, which
// meets the new name as a file of its own, can send it.
void op_link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name) {
  const ChangingNames changing = changing_name(req, parent, name);
  RootMount::State& s = state_of(req);
  Inode& node = s.inode(ino);
  UniqueFd held;
  int err = bring_whole(s, req, node);
  if (!err) err = hold_file(s, node, -1, held);
  // By its descriptor, so the new name is this very file (AT_EMPTY_PATH needs a privilege).
  if (!err && linkat(AT_FDCWD, proc_path(held.get()).c_str(), s.inode(parent).dir(), name, AT_SYMLINK_FOLLOW) != 0)
    err = errno;
  if (err) {
    reply_failure(req, err);
    return;
  }
  attributes_changed(s, ino);
  reply_entry(req, parent, name);
}

// A name gone through the mount: the file is reached by another it has from now on.
void forget_removed(RootMount::State& s, Inode& folder, const char* name, const struct stat& st) {
  fuse_ino_t changed = 0;
  {
    std::lock_guard lock(s.mu);
    if (Inode* node = known_file(s, st)) {
      forget_name(s, *node, folder, name);
      changed = ino_of(s, *node);
    }
  }
  attributes_changed(s, changed);
}

void op_unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const ChangingNames changing = changing_name(req, parent, name);
  RootMount::State& s = state_of(req);
  Inode& folder = s.inode(parent);
  struct stat st {};
  const bool seen = fstatat(folder.dir(), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (unlinkat(folder.dir(), name, 0) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  if (seen) forget_removed(s, folder, name, st);
  if (seen) forget_facts_of_removed(st);
  fuse_reply_err(req, 0);
}

void op_rmdir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  const ChangingNames changing = changing_name(req, parent, name);
  fuse_reply_err(req, unlinkat(state_of(req).inode(parent).dir(), name, AT_REMOVEDIR) == 0 ? 0 : errno);
}

// A file renamed through the mount is reached by its new name at once; one it replaced keeps
// only its other names. `moved` and `replaced` are what the two names held before.
void follow_rename(RootMount::State& s, Inode& from, const char* name, Inode& to, const char* newname,
                   const std::optional<struct stat>& moved, const std::optional<struct stat>& replaced, bool exchange) {
  // A rename onto another name of the same file leaves both names as they were.
  if (moved && replaced && moved->st_dev == replaced->st_dev && moved->st_ino == replaced->st_ino) return;
  std::vector<fuse_ino_t> changed;
  {
    std::lock_guard lock(s.mu);
    Inode* file = moved ? known_file(s, *moved) : nullptr;
    Inode* other = replaced ? known_file(s, *replaced) : nullptr;
    if (file) forget_name(s, *file, from, name);
    if (other) forget_name(s, *other, to, newname);
    if (file) note_name(s, *file, to, newname, moved->st_nlink);
    if (other && exchange) note_name(s, *other, from, name, replaced->st_nlink);
    // The kernel moves its entry of a folder itself.
    if (Inode* folder = moved ? known_folder(s, *moved) : nullptr) tell_name(*folder, to, newname);
    if (Inode* folder = replaced && exchange ? known_folder(s, *replaced) : nullptr) tell_name(*folder, from, name);
    for (Inode* one : {file, other}) {
      if (one) changed.push_back(ino_of(s, *one));
    }
  }
  for (fuse_ino_t ino : changed) attributes_changed(s, ino);
}

std::optional<struct stat> stat_name(const Inode& folder, const char* name) {
  struct stat st {};
  if (fstatat(folder.dir(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

void op_rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent, const char* newname,
               unsigned int flags) {
  RootMount::State& s = state_of(req);
  Inode& from = s.inode(parent);
  Inode& to = s.inode(newparent);
  const ChangingNames changing(s, {{&from, name}, {&to, newname}});
  const auto moved = stat_name(from, name);
  const auto replaced = stat_name(to, newname);
  if (renameat2(from.dir(), name, to.dir(), newname, static_cast<int>(flags)) != 0) {
    fuse_reply_err(req, errno);
    return;
  }
  follow_rename(s, from, name, to, newname, moved, replaced, (flags & RENAME_EXCHANGE) != 0);
  if (replaced && !(flags & RENAME_EXCHANGE)) forget_facts_of_removed(*replaced);
  fuse_reply_err(req, 0);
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

bool only_reads(int flags) { return (flags & O_ACCMODE) == O_RDONLY && !(flags & O_TRUNC); }

// Opens the inode's file for a program through a descriptor that holds it (see hold_by_name),
// so that what the open does (O_TRUNC) never reaches a file that took the name since. A file
// without bits opened only for reading keeps that descriptor alone for now: opening it would
// take the owner's power, and once its content has come in for the first read it mostly has
// its bits back and opens as any file.
int open_named(RootMount::State& s, Inode& node, int flags, OpenFile& file) {
  UniqueFd held;
  struct stat st {};
  if (int err = hold_by_name(s, node, held, &st); err) return err;
  if (only_reads(flags) && has_no_bits(st)) {
    file.fd = std::move(held);
    file.deferred = true;
    file.flags = flags;
    return 0;
  }
  file.fd = UniqueFd(open_for_layer(proc_path(held.get()), flags));
  return file.fd ? 0 : errno;
}

// The descriptor that reads the file's content; -1 and errno where it cannot be opened.
int reading_fd(OpenFile& file) {
  if (!file.deferred) return file.fd.get();
  if (const int fd = file.readable_fd.load(std::memory_order_acquire); fd >= 0) return fd;
  std::lock_guard lock(file.opening);
  if (!file.readable) {
    file.readable = UniqueFd(open_for_layer(proc_path(file.fd.get()), file.flags));
    if (!file.readable) return -1;
    file.readable_fd.store(file.readable.get(), std::memory_order_release);
  }
  return file.readable.get();
}

// Opens the file underneath for a program; content a change would need is brought first.
int open_file(RootMount::State& s, fuse_req_t req, Inode& node, int flags, std::unique_ptr<OpenFile>& out) {
  if (changes_content(flags)) {
    if (int err = bring_whole(s, req, node); err) return err;
  }
  auto file = std::make_unique<OpenFile>();
  if (int err = open_named(s, node, flags & ~O_NOFOLLOW, *file); err) return err;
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
  // A flush only settles a writer's record and passes on what closing the file underneath
  // reports: a file opened only for reading needs neither, and its close asks nothing.
  fi->noflush = file->writes ? 0 : 1;
  s.note_open(node, file->fd.get(), true);
  if (fuse_reply_open(req, fi) == 0)
    file.release();
  else
    s.note_open(node, file->fd.get(), false);
}

void op_open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  std::unique_ptr<OpenFile> file;
  if (int err = open_file(s, req, s.inode(ino), fi->flags, file); err) {
    reply_failure(req, err);
    return;
  }
  reply_open(s, s.inode(ino), req, fi, std::move(file));
}

void op_create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  const ChangingNames changing = changing_name(req, parent, name);
  RootMount::State& s = state_of(req);
  UniqueFd fd;
  {
    WithoutOwnUmask exact;
    fd = UniqueFd(openat(s.inode(parent).dir(), name, ((fi->flags | O_CREAT) & ~O_NOFOLLOW) | O_CLOEXEC, mode));
  }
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
  if (fuse_reply_create(req, &e, fi) == 0) {
    file.release();
    return;
  }
  // The kernel did not take it (the program gave up waiting): neither the open nor the lookup.
  s.note_open(node, file->fd.get(), false);
  untold(s, e.ino);
  forget_one(s, e.ino, 1);
}

// The record of the file a path-only descriptor holds, whose status was just read: such a
// descriptor reads no attribute itself, its /proc link leads to the file.
Result<std::optional<PlaceholderRecord>> record_through_link(int fd, const struct stat& st) {
  auto read = read_record_as_found(fs::path(proc_path(fd)), st);
  if (!read) return fail(read.error());
  return std::move(read->record);
}

// Whether [offset, offset + length) is on the disk; a file that is whole is remembered as such.
bool range_on_disk(OpenFile& file, std::uint64_t offset, std::uint64_t length) {
  if (file.whole) return true;
  struct stat st {};
  if (fstat(file.fd.get(), &st) != 0) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // An O_PATH descriptor reads no attribute itself; its /proc link leads to the file.
  const auto record = file.deferred ? record_through_link(file.fd.get(), st) : read_record(file.fd.get(), st);
  if (content_on_disk(record, size, 0, size)) {
    file.whole = true;
    return true;
  }
  return content_on_disk(record, size, offset, length);
}

void reply_read(fuse_req_t req, OpenFile& file, std::size_t size, off_t offset) {
  const int fd = reading_fd(file);
  if (fd < 0) {
    fuse_reply_err(req, errno);
    return;
  }
  fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
  buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
  buf.buf[0].fd = fd;
  buf.buf[0].pos = offset;
  fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
}

// The answer to a read once its fetch ended: a failed fetch is an error for the reader, never
// the zeros of a hole. The kernel holds the open file until the read is answered.
void answer_fetched_read(fuse_req_t req, OpenFile& file, std::size_t size, off_t offset, const fs::path& path,
                         const Result<void>& fetched) {
  if (!fetched) {
    note_failed_fetch(path, fetched.error());
    fuse_reply_err(req, EIO);
    return;
  }
  if (!range_on_disk(file, static_cast<std::uint64_t>(offset), size)) {
    fuse_reply_err(req, EIO);
    return;
  }
  reply_read(req, file, size, offset);
}

void op_read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
  RootMount::State& s = state_of(req);
  OpenFile& file = file_of(fi);
  const auto start = static_cast<std::uint64_t>(offset);
  // An open put off for a file without bits found its content missing: its first read goes
  // straight to the fetch, which reads the file's status and record itself and asks for nothing
  // when all of it came meanwhile. The answer looks at the disk either way, so a look here as
  // well would only read them twice.
  const bool fetch_at_once = file.deferred && !file.looked.exchange(true, std::memory_order_relaxed);
  std::optional<fs::path> path;
  if (fetch_at_once) path = s.path_of(s.inode(ino));
  // A file whose path is lost may still have had its content brought by another open.
  if ((!fetch_at_once || !path) && range_on_disk(file, start, size)) {
    reply_read(req, file, size, offset);
    return;
  }
  if (!path) path = s.path_of(s.inode(ino));
  auto key = path ? s.waiting->add(req) : std::unexpected(EIO);
  if (!key) {
    fuse_reply_err(req, key.error());
    return;
  }
  // The read is answered by the thread that ends its fetch: this one, where the fetch's download
  // runs here, or another, while this one goes on to the next request. A program interrupted
  // before then is answered by the thread that serves the interrupt (see WaitingReads).
  fetch_content_then(*path, start, static_cast<std::int64_t>(size),
                     [waiting = s.waiting, key = *key, &file, size, offset, path = *path](Result<void> fetched) {
                       waiting->answer(key, [&](fuse_req_t waiting_req) {
                         answer_fetched_read(waiting_req, file, size, offset, path, fetched);
                       });
                     });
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
  const int fd = reading_fd(file_of(fi));
  fuse_reply_err(req, fd >= 0 && (datasync ? fdatasync(fd) : fsync(fd)) == 0 ? 0 : errno);
}

void op_opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  int fd = openat(state_of(req).inode(ino).dir(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // a folder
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
  std::vector<fuse_ino_t> counted;  // entries whose lookup the reply hands to the kernel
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
        untold(s, e.ino);
        forget_one(s, e.ino, 1);
        break;
      }
      counted.push_back(e.ino);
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
  // The kernel did not take the entries (the program gave up waiting): their lookups go back.
  if (fuse_reply_buf(req, buf.data(), used) != 0) {
    for (fuse_ino_t one : counted) {
      untold(s, one);
      forget_one(s, one, 1);
    }
  }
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

// The connection's reads and writes, as libfuse makes them without its own, but for the answer to
// the kernel's INIT, which gets what libfuse leaves out of it, and a look at who asked each
// request (see own_requests.h).
ssize_t read_request(int fd, void* buf, std::size_t size, void* userdata) {
  const ssize_t n = ::read(fd, buf, size);
  if (n > 0) note_request_caller(buf, static_cast<std::size_t>(n));
  auto* s = static_cast<RootMount::State*>(userdata);
  // INIT is the connection's first request: none is looked at once its number is known.
  if (n > 0 && s->init_number.load(std::memory_order_relaxed) == 0) {
    if (auto number = init_request_number(buf, static_cast<std::size_t>(n)))
      s->init_number.store(*number, std::memory_order_relaxed);
  }
  return n;
}

ssize_t write_answer(int fd, iovec* message, int parts, void* userdata) {
  auto* s = static_cast<RootMount::State*>(userdata);
  // Looked at before it is taken, so that the answers after it write nothing the threads share.
  if (s->mark_init_answer.load(std::memory_order_relaxed)) {
    const std::uint64_t init = s->init_number.load(std::memory_order_relaxed);
    if (answers_request(message, parts, init) && s->mark_init_answer.exchange(false))
      (void)allow_parallel_dirops(message, parts, init);
  }
  return ::writev(fd, message, parts);
}

ssize_t splice_through(int from, off_t* from_offset, int to, off_t* to_offset, std::size_t size, unsigned flags,
                       void*) {
  return ::splice(from, from_offset, to, to_offset, size, flags);
}

void answer_through_own_writes(RootMount::State& s) {
  static const fuse_custom_io io{write_answer, read_request, splice_through, splice_through};
  // Without them the folder is served all the same, its lookups one at a time.
  (void)fuse_session_custom_io(s.session, &io, fuse_session_fd(s.session));
}

// Returns once the mount answered its first look at the folder, so that the engine's first
// changes and their notices come after the kernel's INIT was answered: started before it, a
// program's first open of a file placed meanwhile failed now and then with EACCES. A process of
// its own looks, as this one never goes through its own mount.
void wait_until_served(const fs::path& folder) {
  const pid_t child = fork();
  if (child == 0) {
    struct stat st {};
    _exit(::stat(folder.c_str(), &st) == 0 ? 0 : 1);
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

Result<void> start_session(RootMount::State& s) {
  static const fuse_lowlevel_ops ops = make_ops();
  s.session = new_session(ops, &s);
  if (!s.session) return fail(SyncError::io_text("the folder could not be served for files on demand"));
  s.mounted_by = mount_session(s.session, s.folder);
  if (s.mounted_by == MountedBy::None) {
    fuse_session_destroy(s.session);
    s.session = nullptr;
    return fail(SyncError::io_text("the folder could not be mounted for files on demand"));
  }
  note_live(s.folder, true);
  // The rest of this process reaches the folder underneath from now on.
  note_served_folder(s.folder, s.point, s.underneath);
  answer_through_own_writes(s);
  // Every folder a program has looked up holds a descriptor of the folder underneath until the
  // kernel forgets it: a tree of many folders needs more than the usual soft limit of 1024.
  // Programs vostal starts, the mount helper among them, get the limit it was started with.
  raise_descriptor_limit();
  s.notices = std::make_unique<NoticeThread>(fuse_session_fd(s.session));
  // Without the feed every folder is held to the short time.
  if (auto feed = FolderChangeFeed::start(
          [&s](const auto& batch, bool overflowed) { on_changes_underneath(s, batch, overflowed); })) {
    s.changes = std::move(*feed);
    std::lock_guard lock(s.mu);
    watch_folder(s, s.root);
  }
  s.freed_content =
      std::make_unique<FreedContentListener>([&s](dev_t dev, ino_t ino) { drop_freed_pages(s, dev, ino); });
  s.loop = std::thread([&s] {
    serve_session(s.session,
                  ServingLimits{kMostServingThreads, kIdleServingThreads, kLookForNextRequest, kServingWatchPeriod});
    s.loop_ended.store(true);
  });
  // From the table of mounts: a look at the folder itself would be a request to the mount.
  if (auto mounted = mount_at(s.point, kMountType)) s.mount_dev = mounted->dev;
  wait_until_served(s.folder);
  return {};
}

void stop_session(RootMount::State& s) {
  if (!s.session) return;
  if (s.changes) s.changes->stop();
  if (s.notices) s.notices->stop();
  fuse_session_exit(s.session);
  unmount_session(s.session, s.mounted_by, s.folder);
  note_live(s.folder, false);
  forget_served_folder(s.underneath);
  // Reads still waiting for content end with an error rather than keep the connection.
  s.waiting->stop();
  if (s.loop.joinable()) {
    // The loop ends once the kernel drops the connection; a program that holds a file open
    // keeps it, and then the connection is aborted.
    for (int i = 0; i < 200 && !s.loop_ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!s.loop_ended.load() && s.mount_dev) abort_connection(s.mount_dev);
    s.loop.join();
  }
  s.freed_content.reset();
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
  UniqueFd root_path(open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_path) return fail(last_os_error());
  s->root.fd = std::make_shared<const UniqueFd>(std::move(root_path));
  struct stat st {};
  if (fstat(s->root.dir(), &st) != 0) return fail(last_os_error());
  s->root.dev = st.st_dev;
  s->root.ino = st.st_ino;
  s->underneath = proc_path(s->root_fd.get());
  s->point = link_target(s->underneath).value_or(s->folder);
  if (auto started = start_session(*s); !started) return fail(started.error());
  return std::unique_ptr<RootMount>(new RootMount(std::move(s)));
}

}  // namespace vostal::cloud

// The inode table: which file each inode the kernel knows is, the names it is reached by, and
// when the kernel forgot it.
#define FUSE_USE_VERSION 312

#include "cloud/inode_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cloud/placeholder_mode.h"

namespace vostal::cloud {

// The kernel was given these attributes of the inode (mu held).
void note_told(Inode& node, const struct stat& shown) { node.told = ShownAttributes::of(shown); }

// The kernel's entry of the folder is the name in `in` from now on (mu held).
void tell_name(Inode& folder, const Inode& in, const std::string& name) {
  folder.told_in = &in;
  folder.told_name = name;
}

// Whether the kernel may keep attributes of the inode other than `shown` (mu held).
bool kernel_may_differ(const Inode& node, const struct stat& shown) {
  return !node.told || *node.told != ShownAttributes::of(shown);
}

// Watches a folder for changes made underneath (mu held).
void watch_folder(RootMount::State& s, Inode& node) {
  if (!s.changes || node.watch >= 0) return;
  node.watch = s.changes->watch(node.dir());
  if (node.watch >= 0) s.watched[node.watch] = &node;
}

namespace {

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

}  // namespace

// The same for whatever the inode is (mu held).
double cache_seconds_of(const RootMount::State& s, const Inode& node) {
  if (node.folder()) return cache_seconds(s, node);
  return node.parent ? cache_seconds(s, *node.parent) : kCacheSeconds;
}

namespace {

// A file with several names keeps this many of the others it was seen by.
constexpr std::size_t kOtherNamesKept = 8;

void release_unused(RootMount::State& s, Inode* node);

// One name in the folder fewer; a folder the kernel forgot goes with its last (mu held).
void drop_child(RootMount::State& s, Inode* folder) {
  if (!folder) return;
  --folder->children;
  release_unused(s, folder);
}

// Keeps the files with other names findable by a name that went underneath (mu held).
void note_links(RootMount::State& s, Inode& node) {
  if (node.other_names.empty())
    s.linked.erase(&node);
  else
    s.linked.insert(&node);
}

// Drops the other names of a file (mu held).
void drop_other_names(RootMount::State& s, Inode& node) {
  std::vector<Name> names = std::move(node.other_names);
  node.other_names.clear();
  note_links(s, node);
  for (const Name& other : names) drop_child(s, other.folder);
}

}  // namespace

// Notes that the file was seen just now as `name` in `folder`: the name it is reached by from
// now on. A file with more than one name (hard links) keeps the earlier one as well, so that
// it is still reached once this one goes (mu held).
void note_name(RootMount::State& s, Inode& node, Inode& folder, const std::string& name, nlink_t links) {
  const Name seen{&folder, name};
  if (node.parent == &folder && node.name == name) return;
  ++folder.children;
  if (auto found = std::ranges::find(node.other_names, seen); found != node.other_names.end()) {
    node.other_names.erase(found);
    drop_child(s, &folder);
  }
  Inode* earlier = std::exchange(node.parent, &folder);
  std::string earlier_name = std::exchange(node.name, name);
  if (earlier && links > 1 && node.other_names.size() < kOtherNamesKept)
    node.other_names.push_back({earlier, std::move(earlier_name)});
  else
    drop_child(s, earlier);
  if (links <= 1) drop_other_names(s, node);
  note_links(s, node);
}

// The file's name `name` in `folder` is gone (removed, or renamed away): another name it was
// seen by takes its place (mu held).
void forget_name(RootMount::State& s, Inode& node, Inode& folder, const std::string& name) {
  const Name gone{&folder, name};
  if (auto found = std::ranges::find(node.other_names, gone); found != node.other_names.end()) {
    node.other_names.erase(found);
    note_links(s, node);
    drop_child(s, &folder);
    return;
  }
  if (node.parent != &folder || node.name != name || node.other_names.empty()) return;
  Name next = std::move(node.other_names.front());
  node.other_names.erase(node.other_names.begin());
  node.parent = next.folder;  // its count of children moves with it
  node.name = std::move(next.name);
  note_links(s, node);
  drop_child(s, &folder);
}

// A name that went underneath (the engine removed or moved it): a file that has other names
// is reached by those from now on. The file, for the kernel to drop its attributes (its count
// of links and change time), or 0 (mu held).
fuse_ino_t forget_gone_name(RootMount::State& s, Inode& folder, const std::string& name) {
  const Name gone{&folder, name};
  Inode* had = nullptr;
  for (Inode* node : s.linked) {
    if ((node->parent == &folder && node->name == name) ||
        std::ranges::find(node->other_names, gone) != node->other_names.end()) {
      had = node;
      break;
    }
  }
  if (!had) return 0;
  forget_name(s, *had, folder, name);
  return reinterpret_cast<fuse_ino_t>(had);
}

namespace {

// Frees inodes that the kernel forgot and no name of another inode keeps, and the folders that
// kept only them (mu held).
void release_unused(RootMount::State& s, Inode* node) {
  std::vector<Inode*> next{node};
  while (!next.empty()) {
    Inode* one = next.back();
    next.pop_back();
    if (!one || one == &s.root || one->lookups != 0 || one->children != 0) continue;
    std::vector<Inode*> folders{one->parent};
    for (const Name& other : one->other_names) folders.push_back(other.folder);
    unwatch_folder(s, *one);
    s.linked.erase(one);
    s.inodes.erase({one->dev, one->ino});
    delete one;
    for (Inode* folder : folders) {
      if (!folder) continue;
      --folder->children;
      next.push_back(folder);
    }
  }
}

}  // namespace

// Fills an entry for the name in the folder, adding a lookup to its inode.
int do_lookup(RootMount::State& s, fuse_ino_t parent, const char* name, fuse_entry_param& e) {
  std::memset(&e, 0, sizeof e);
  Inode& folder = s.inode(parent);
  const int dirfd = folder.dir();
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
    note_told(s.root, e.attr);
    return 0;
  }
  Inode*& slot = s.inodes[key];
  if (!slot) {
    slot = new Inode;
    slot->dev = e.attr.st_dev;
    slot->ino = e.attr.st_ino;
  }
  Inode* node = slot;
  // Counted first: nothing below may free it.
  ++node->lookups;
  if (S_ISDIR(e.attr.st_mode) && !node->folder()) {
    // The number of a file that went, used again by a new folder (or a new inode).
    Inode* was_in = std::exchange(node->parent, nullptr);
    node->name.clear();
    drop_other_names(s, *node);
    node->fd = std::make_shared<const UniqueFd>(std::move(fd));
    drop_child(s, was_in);
  }
  // Seen here last: a file renamed or linked meanwhile is reached by this name from now on.
  if (!node->folder()) note_name(s, *node, folder, name, e.attr.st_nlink);
  if (node->folder()) {
    watch_folder(s, *node);
    tell_name(*node, folder, name);
  }
  e.attr_timeout = e.entry_timeout = std::min(cache_seconds(s, folder), cache_seconds_of(s, *node));
  e.ino = reinterpret_cast<fuse_ino_t>(node);
  note_told(*node, e.attr);
  return 0;
}

// An answer with attributes that the kernel did not take: it may keep what it had.
void untold(RootMount::State& s, fuse_ino_t ino) {
  std::lock_guard lock(s.mu);
  s.inode(ino).told.reset();
}

void forget_one(RootMount::State& s, fuse_ino_t ino, std::uint64_t n) {
  if (ino == FUSE_ROOT_ID) return;
  Inode* node = &s.inode(ino);
  std::lock_guard lock(s.mu);
  node->lookups -= std::min(n, node->lookups);
  if (node->lookups == 0) node->told.reset();  // the kernel keeps nothing of it any more
  release_unused(s, node);
}

namespace {

bool same_file(const Inode& node, const struct stat& st) { return st.st_ino == node.ino && st.st_dev == node.dev; }

// A name that is gone or holds another file now: the file may still have others.
bool name_lost(int err) { return err == ENOENT || err == ESTALE || err == ENOTDIR; }

// Looks for the file under the other names it was seen by, when the one it is reached by
// failed; the first that still holds it is the one from now on.
bool find_other_name(RootMount::State& s, Inode& node, struct stat& st) {
  std::vector<std::pair<Name, std::shared_ptr<const UniqueFd>>> names;
  {
    std::lock_guard lock(s.mu);
    for (const Name& other : node.other_names) names.push_back({other, other.folder->fd});
  }
  for (const auto& [other, held] : names) {
    if (fstatat(held->get(), other.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !same_file(node, st)) continue;
    std::lock_guard lock(s.mu);
    if (std::ranges::find(node.other_names, other) == node.other_names.end()) continue;  // changed meanwhile
    // The name that failed is of no more use.
    Inode* failed_in = std::exchange(node.parent, nullptr);
    node.name.clear();
    note_name(s, node, *other.folder, other.name, 1 + node.other_names.size());
    drop_child(s, failed_in);
    return true;
  }
  return false;
}

}  // namespace

// The status of an inode's file, which must still be the same file.
int stat_node(RootMount::State& s, Inode& node, struct stat& st) {
  const Place at = s.place(node);
  int err = fstatat(at.dirfd, at.at_name(), &st, at.flags()) == 0 ? 0 : errno;
  if (!err && !same_file(node, st) && &node != &s.root) err = ESTALE;
  if (err && name_lost(err) && !node.folder() && find_other_name(s, node, st)) return 0;
  return err;
}

// An O_PATH descriptor of the file by its name, which must still hold it; where the name went,
// by another name the file was seen by.
int hold_by_name(RootMount::State& s, Inode& node, UniqueFd& out, struct stat* seen) {
  int err = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Place at = s.place(node);
    out = UniqueFd(openat(at.dirfd, at.at_name(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    err = !out ? errno : fstat(out.get(), &st) != 0 ? errno : same_file(node, st) ? 0 : ESTALE;
    if (!err && seen) *seen = st;
    if (!err || !name_lost(err) || !find_other_name(s, node, st)) break;
  }
  if (err) out = UniqueFd();
  return err;
}

// A descriptor of the inode's very file, for changes of its attributes: they reach neither a
// file that took its name since nor what a link points to. Through the program's own open of
// the file when the kernel gives one; otherwise an O_PATH descriptor of a name that still
// holds the file; otherwise any open of it that a program holds, which reaches it when all
// its names are gone. ESTALE when its name holds another file now.
int hold_file(RootMount::State& s, Inode& node, int program_fd, UniqueFd& out) {
  const int from = program_fd >= 0 ? program_fd : node.folder() ? node.dir() : -1;
  if (from >= 0) {
    out = UniqueFd(fcntl(from, F_DUPFD_CLOEXEC, 0));
    return out ? 0 : errno;
  }
  int err = hold_by_name(s, node, out);
  if (!err) return 0;
  std::lock_guard lock(s.mu);  // an open still listed is not closed meanwhile
  if (node.opens.empty() || !name_lost(err)) return err;
  out = UniqueFd(fcntl(node.opens.front(), F_DUPFD_CLOEXEC, 0));
  return out ? 0 : errno;
}

// The inode of a file the mount knows, by what a name held; 0 for folders and files it does
// not know (mu held).
Inode* known_file(RootMount::State& s, const struct stat& st) {
  auto found = s.inodes.find({st.st_dev, st.st_ino});
  return found != s.inodes.end() && !found->second->folder() ? found->second : nullptr;
}

Inode* known_folder(RootMount::State& s, const struct stat& st) {
  auto found = s.inodes.find({st.st_dev, st.st_ino});
  return found != s.inodes.end() && found->second->folder() ? found->second : nullptr;
}

}  // namespace vostal::cloud

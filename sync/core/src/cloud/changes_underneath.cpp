// Changes made underneath, not through the mount (by the engine, or by a fetch): what the
// kernel keeps of the names and attributes concerned is dropped, and so are a freed file's pages.
#define FUSE_USE_VERSION 312

#include "cloud/changes_underneath.h"

#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cloud/inode_table.h"
#include "cloud/placeholder_mode.h"

namespace vostal::cloud {

namespace {

// What the kernel must drop after a change underneath: a name in the folder, the folder's
// attributes, and the attributes of what the name leads to.
struct Stale {
  fuse_ino_t folder = 0;
  std::string name;
  bool names = false;           // the name itself
  bool folder_changed = false;  // the folder's attributes
  fuse_ino_t child = 0;
};

// Whether the name in the folder is the one the kernel was last given the inode by: the kernel's
// entry for it is right as it stands, and dropping it would cut off a program working in that
// folder (its working directory) from its own path (mu held).
bool kernel_holds_name(const Inode& node, const Inode& folder, const std::string& name) {
  if (node.folder()) return node.told_in == &folder && node.told_name == name;
  if (node.parent == &folder && node.name == name) return true;
  return std::ranges::find(node.other_names, Name{const_cast<Inode*>(&folder), name}) != node.other_names.end();
}

// The attributes of a known file that a change underneath concerns, as the mount would show
// them; the file is told stale only where the kernel may keep others (see ShownAttributes).
// A change of the folder's names always is.
std::vector<Stale> stale_after(RootMount::State& s, const std::vector<FolderChange>& batch) {
  // What each changed name holds now, read with no lock held: a file's own mode may have to be
  // read from the layer's facts.
  std::vector<std::optional<struct stat>> now(batch.size());
  std::vector<bool> gone(batch.size(), false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const FolderChange& change = batch[i];
    if (change.name.empty()) continue;
    std::shared_ptr<const UniqueFd> held;
    {
      std::lock_guard lock(s.mu);
      auto found = s.watched.find(change.folder);
      if (found == s.watched.end()) continue;
      held = found->second->fd;
    }
    struct stat attr {};
    if (fstatat(held->get(), change.name.c_str(), &attr, AT_SYMLINK_NOFOLLOW) != 0) {
      gone[i] = true;
      continue;
    }
    attr.st_mode = shown_mode(proc_path(held->get()) + "/" + change.name, attr);
    now[i] = attr;
  }
  std::vector<Stale> stale;
  std::lock_guard lock(s.mu);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const FolderChange& change = batch[i];
    auto found = s.watched.find(change.folder);
    if (found == s.watched.end()) continue;
    Inode& folder = *found->second;
    Stale one{ino_of(s, folder), change.name, change.names, change.names || change.name.empty(), 0};
    // A change made through the mount is the kernel's own: it learns of it from the answer.
    if (s.changing.contains({&folder, change.name})) one.names = false;
    if (now[i]) {
      auto child = s.inodes.find({now[i]->st_dev, now[i]->st_ino});
      if (child != s.inodes.end() && kernel_holds_name(*child->second, folder, change.name)) one.names = false;
      if (child != s.inodes.end() && kernel_may_differ(*child->second, *now[i])) {
        child->second->told.reset();
        one.child = ino_of(s, *child->second);
      }
    } else if (gone[i]) {
      one.child = forget_gone_name(s, folder, change.name);
    }
    if (one.names || one.folder_changed || one.child) stale.push_back(std::move(one));
  }
  return stale;
}

// Everything the kernel may know, for changes that were lost: the names of files and every
// attribute. A folder's own name is held to the longer time at worst.
std::vector<Stale> everything_stale(RootMount::State& s) {
  std::vector<Stale> stale{{FUSE_ROOT_ID, {}, false, true, 0}};
  std::lock_guard lock(s.mu);
  s.root.told.reset();
  for (const auto& [key, node] : s.inodes) {
    node->told.reset();
    if (!node->folder() && node->parent)
      stale.push_back({ino_of(s, *node->parent), node->name, true, true, ino_of(s, *node)});
    else
      stale.push_back({ino_of(s, *node), {}, false, true, 0});
  }
  return stale;
}

// Called with no lock held: the kernel may wait for a request on the same folder to finish.
void tell_kernel(RootMount::State& s, const std::vector<Stale>& stale) {
  std::unordered_set<fuse_ino_t> folders_told;
  for (const Stale& one : stale) {
    if (one.names) (void)fuse_lowlevel_notify_inval_entry(s.session, one.folder, one.name.c_str(), one.name.size());
    if (one.folder_changed && folders_told.insert(one.folder).second)
      (void)fuse_lowlevel_notify_inval_inode(s.session, one.folder, -1, 0);
    if (one.child) (void)fuse_lowlevel_notify_inval_inode(s.session, one.child, -1, 0);
  }
}

}  // namespace

void on_changes_underneath(RootMount::State& s, const std::vector<FolderChange>& batch, bool overflowed) {
  std::vector<Stale> stale = overflowed ? everything_stale(s) : stale_after(s, batch);
  if (!stale.empty()) s.notices->post([&s, stale = std::move(stale)] { tell_kernel(s, stale); });
}

// The kernel drops the pages it keeps of a file whose content was freed underneath: it would
// serve them in place of reads that fetch the content, and the file would stay without it.
void drop_freed_pages(RootMount::State& s, dev_t dev, ino_t ino) {
  fuse_ino_t known = 0;
  {
    std::lock_guard lock(s.mu);
    auto found = s.inodes.find({dev, ino});
    // An inode the kernel forgot has no pages left either.
    if (found == s.inodes.end()) return;
    known = ino_of(s, *found->second);
  }
  (void)fuse_lowlevel_notify_inval_inode(s.session, known, 0, 0);
}

}  // namespace vostal::cloud

// The inode table: which file each inode the kernel knows is, the names it is reached by, and
// when the kernel forgot it. "mu held": the caller holds the state's lock.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "cloud/root_mount_state.h"
#include "platform/unique_fd.h"

namespace vostal::cloud {

// The engine changes files underneath, not through the mount. In a folder that is watched,
// each such change makes the kernel drop what it keeps of the names and attributes concerned,
// and what it keeps may last long enough for a listing of a large folder and a stat of each
// entry. Where the watches ran out, it must not outlive a second.
constexpr double kWatchedCacheSeconds = 10.0;
constexpr double kCacheSeconds = 1.0;

// What the kernel was told (mu held).
void note_told(Inode& node, const struct stat& shown);
void tell_name(Inode& folder, const Inode& in, const std::string& name);
bool kernel_may_differ(const Inode& node, const struct stat& shown);

// Watches a folder for changes made underneath (mu held).
void watch_folder(RootMount::State& s, Inode& node);

// How long the kernel may keep what it was told of the inode (mu held).
double cache_seconds_of(const RootMount::State& s, const Inode& node);

// The names a file is reached by (mu held).
void note_name(RootMount::State& s, Inode& node, Inode& folder, const std::string& name, nlink_t links);
void forget_name(RootMount::State& s, Inode& node, Inode& folder, const std::string& name);
fuse_ino_t forget_gone_name(RootMount::State& s, Inode& folder, const std::string& name);

// Lookups the kernel counts, and what it forgot.
int do_lookup(RootMount::State& s, fuse_ino_t parent, const char* name, fuse_entry_param& e);
void untold(RootMount::State& s, fuse_ino_t ino);
void forget_one(RootMount::State& s, fuse_ino_t ino, std::uint64_t n);

// The inode's very file, by a name that still holds it.
int stat_node(RootMount::State& s, Inode& node, struct stat& st);
int hold_by_name(RootMount::State& s, Inode& node, UniqueFd& out, struct stat* seen = nullptr);
int hold_file(RootMount::State& s, Inode& node, int program_fd, UniqueFd& out);

// The inode of a file or folder the mount knows, by what a name held (mu held).
Inode* known_file(RootMount::State& s, const struct stat& st);
Inode* known_folder(RootMount::State& s, const struct stat& st);

}  // namespace vostal::cloud

// Mounting a sync root's folder and taking the mount away again: the session's options, the
// mount helper, the probe of whether mounts work here, and mounts that a process left behind.
#pragma once

#ifndef FUSE_USE_VERSION
#define FUSE_USE_VERSION 312
#endif

#include <fuse_lowlevel.h>
#include <sys/types.h>

#include <filesystem>

#include "platform/unique_fd.h"

namespace vostal::cloud {

// The kernel's name for the mounts' type, from the subtype in their options.
inline constexpr const char* kMountType = "fuse.vostal";

// Who takes a mount away again: vostal through the mount helper it starts, or libfuse.
enum class MountedBy { None, Us, Libfuse };

// A session with the mount's options, serving `ops` with `userdata`; null where it cannot be made.
fuse_session* new_session(const fuse_lowlevel_ops& ops, void* userdata);

// Mounts the folder through the system's mount helper and gives the connection's descriptor,
// which nothing serves yet; none where the helper could not mount it.
UniqueFd mount_connection(const std::filesystem::path& folder);

// Mounts the folder for the session, and takes the mount away again.
MountedBy mount_session(fuse_session* se, const std::filesystem::path& folder);
void unmount_session(fuse_session* se, MountedBy by, const std::filesystem::path& folder);

// Ends the connection of the mount with this device, where its owner may.
bool abort_connection(dev_t dev);

// Notes a folder this process mounts or mounted, for detach_mounts and clear_dead_mount.
void note_live(const std::filesystem::path& folder, bool live);

}  // namespace vostal::cloud

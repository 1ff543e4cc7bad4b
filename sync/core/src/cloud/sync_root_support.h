// Whether this system offers sync roots (files on demand) at all, and whether a folder's own file
// system keeps placeholders: asked where the run loop connects the sync folder's root and where
// the settings offer the switch.
#pragma once

#include <filesystem>
#include <functional>

#include "ground/error.h"

namespace vostal {

// Programs reach placeholders through a FUSE mount over the sync folder, so the answer is
// whether such a mount works here; found out once per process.
bool sync_roots_supported();

// Finds out whether a folder's own file system keeps what placeholders need; an error when it
// cannot be asked. The layer's own probe unless a test puts a stand-in in its place.
using PlaceholderStorageProbe = std::function<Result<bool>(const std::filesystem::path& folder)>;
PlaceholderStorageProbe placeholder_storage_probe();

// Probes the folder anew and remembers the answer for it: done before each connection of its
// sync root, while nothing of this process is mounted over it.
Result<bool> probe_sync_root_folder(const std::filesystem::path& folder, const PlaceholderStorageProbe& probe);

// Whether the folder's file system keeps placeholders, as its last probe in this process found;
// one never probed is probed now. A folder that is not there yet, or cannot be probed, counts as
// keeping them: the probe before its connection decides.
bool folder_keeps_placeholders(const std::filesystem::path& folder);

}  // namespace vostal

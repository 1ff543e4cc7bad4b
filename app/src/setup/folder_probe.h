// Whether this user can keep files in a folder, found out by making one there.
#pragma once

#include <filesystem>

#include "ground/error.h"
#include "platform/file_system.h"

namespace vostal {

// Makes a probe file in the folder (O_EXCL, under a random name) and removes it again. The
// permission bits alone are no answer: root passes them, and a read-only mount, an ACL or a
// file system of its own may still refuse. Fails with the create's error.
Result<void> probe_file_creation(FileSystem& disk, const std::filesystem::path& folder);

// Whether the folder can hold the sync folder's files: it is a folder this user can make files
// in, or it does not exist yet and the nearest folder above it that does is one (so the missing
// ones can be made). Nothing is made but the probe.
Result<void> check_folder_usable(FileSystem& disk, const std::filesystem::path& folder);

}  // namespace vostal

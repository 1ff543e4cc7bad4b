// Renames that never replace a file by accident, and the flush of a folder's entries after one.
#pragma once

#include <filesystem>

#include "ground/error.h"

namespace vostal {

// Moves `from` to `to` only when nothing is at `to`; otherwise fails with EEXIST and both stay.
// On a file system without the no-replace flag a file is linked and then unlinked instead.
Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` to `to`, replacing a file there. Only for the places where a replace is meant.
Result<void> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// True when both paths name the same file (the same device and inode, links not followed).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes a folder's entries to the disk, so a rename into it survives a power cut.
Result<void> sync_folder(const std::filesystem::path& folder);

}  // namespace vostal

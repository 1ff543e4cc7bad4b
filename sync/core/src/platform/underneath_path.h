// Paths that name a mounted folder's own files underneath its mount: "/proc/self/fd/N/...",
// through a descriptor of the folder that this process opened before mounting over it.
#pragma once

#include <filesystem>

namespace vostal::cloud {

// Whether a path names a folder's files underneath a mount.
bool is_underneath_path(const std::filesystem::path& path);

// The same place named through the folder it lies in, for matching registered roots; a path
// that is not underneath a mount comes back as it is.
std::filesystem::path folder_path_of(const std::filesystem::path& path);

}  // namespace vostal::cloud

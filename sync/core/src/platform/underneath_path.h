// Paths that name a mounted folder's own files underneath its mount: "/proc/self/fd/N/...",
// through a descriptor of the folder that this process opened before mounting over it.
#pragma once

#include <filesystem>

namespace vostal::cloud {

// Whether a path names a folder's files underneath a mount.
bool is_underneath_path(const std::filesystem::path& path);

// Whether the path is such a folder itself, "/proc/self/fd/N" with nothing after it. The name
// is a link of the process's own that stands for the folder: only a status that follows it is
// the folder's; one that does not is the link's, made whenever the kernel last made the link
// anew (for one, after it dropped its caches under memory pressure).
bool is_underneath_root(const std::filesystem::path& path);

// The same place named through the folder it lies in, for matching registered roots; a path
// that is not underneath a mount comes back as it is.
std::filesystem::path folder_path_of(const std::filesystem::path& path);

}  // namespace vostal::cloud

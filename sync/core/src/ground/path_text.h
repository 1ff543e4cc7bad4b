// Paths compared as text, component by component, without asking the disk.
#pragma once

#include <filesystem>

namespace vostal {

// True when the components of `prefix` are, in order, the first components of `path`.
// Only '/' separates; "." and repeated separators do not count; ".." is a plain component;
// components compare exactly. An absolute path's root is a component of its own.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);
// The same folder written two ways ("a/b/", "a/./b"): equal component by component.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vostal

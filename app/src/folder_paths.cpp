// Canonical and resolved paths, with the file system's errors turned into fallbacks.
#include "folder_paths.h"

#include <sys/stat.h>

#include <system_error>

#include "platform/served_folders.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// Whether anything is at the path, looked at underneath the mount where this process serves it.
bool exists_past_own_mounts(const fs::path& path) {
  struct stat st {};
  return ::lstat(past_own_mounts(path).c_str(), &st) == 0;
}

}  // namespace

std::optional<fs::path> canonical_folder(const fs::path& path) {
  // The folder this process serves, and what lies in it, are never resolved through its mount.
  if (auto served = served_canonical(path)) {
    if (!exists_past_own_mounts(path)) return std::nullopt;
    return served;
  }
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

fs::path canonical_or_given(const fs::path& path) { return canonical_folder(path).value_or(path); }

fs::path resolved_path(const fs::path& path) {
  if (auto served = served_canonical(path)) return *served;
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  return resolved;
}

}  // namespace vostal

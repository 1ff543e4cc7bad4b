// Canonical and resolved paths, with the file system's errors turned into fallbacks.
#include "folder_paths.h"

#include <system_error>

namespace vostal {

namespace fs = std::filesystem;

std::optional<fs::path> canonical_folder(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

fs::path canonical_or_given(const fs::path& path) { return canonical_folder(path).value_or(path); }

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  return resolved;
}

}  // namespace vostal

// Resolving chosen folders and the tests of a new sync folder's place.
#include "setup/folder_checks.h"

#include <system_error>

#include "lib/paths.h"

namespace vostal {

namespace fs = std::filesystem;

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) resolved = absolute.lexically_normal();
  return resolved;
}

bool lies_within(const fs::path& path, const fs::path& base) { return !base.empty() && path_starts_with(path, base); }

std::optional<std::string> setup_folder_refusal(const fs::path& folder, const fs::path& home,
                                                const fs::path& state_folder) {
  const std::string refused = "folder";
  if (!folder.is_absolute()) return refused;
  const fs::path place = resolved_path(folder);
  if (!place.has_relative_path()) return refused;
  // The home folder itself counts too: a folder lies within itself.
  const fs::path home_place = home.empty() ? fs::path() : resolved_path(home);
  if (lies_within(home_place, place)) return refused;
  const fs::path state_place = resolved_path(state_folder);
  if (lies_within(place, state_place)) return refused;
  if (lies_within(state_place, place)) return refused;
  return std::nullopt;
}

}  // namespace vostal

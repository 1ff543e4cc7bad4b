// Resolving chosen folders and the tests of a new sync folder's place.
#include "setup/folder_checks.h"

#include <system_error>

#include "ground/path_text.h"
#include "lib/paths.h"

namespace vostal {

namespace fs = std::filesystem;

fs::path expand_home(std::string_view typed, const fs::path& home) {
  const bool home_itself = typed == "~";
  if (home.empty() || !(home_itself || typed.starts_with("~/"))) return fs::path(typed);
  // Joined as text: the rest begins with '/', which as a path would replace the home.
  return fs::path(home.native() + std::string(typed.substr(1)));
}

std::optional<std::string> setup_folder_refusal(const fs::path& folder, const fs::path& home,
                                                const fs::path& state_folder) {
  const std::string refused = "folder";
  if (!folder.is_absolute()) return refused;
  const fs::path place = resolved_path(folder);
  if (!place.has_relative_path()) return refused;
  // The home folder itself counts too: a folder lies within itself.
  const fs::path home_place = home.empty() ? fs::path() : resolved_path(home);
  if (path_lies_in(home_place, place)) return refused;
  const fs::path state_place = resolved_path(state_folder);
  if (path_lies_in(place, state_place)) return refused;
  if (path_lies_in(state_place, place)) return refused;
  return std::nullopt;
}

}  // namespace vostal

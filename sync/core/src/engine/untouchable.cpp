// Untouchable paths: one look-up per folder on the way down, none when there are none.
#include "engine/untouchable.h"

namespace vostal {

UntouchablePaths::UntouchablePaths(const std::vector<std::string>& paths) : paths_(paths.begin(), paths.end()) {}

bool UntouchablePaths::covers(std::string_view path) const {
  if (paths_.empty()) return false;
  if (paths_.contains(std::string_view())) return true;
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (paths_.contains(path.substr(0, slash))) return true;
  }
  return paths_.contains(path);
}

}  // namespace vostal

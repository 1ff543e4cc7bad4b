// A Session's forms of the scan's local-path checks: the folder root comes from its settings.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/session.h"
#include "scan/local_scan.h"

namespace vostal {

inline std::filesystem::path local_path(const Session& session, std::string_view relative) {
  return local_path(session.config.root, relative);
}

inline bool local_as_planned(const Session& session, std::string_view relative, const std::optional<LocalFact>& fact) {
  return local_as_planned(session.config.root, relative, fact);
}

}  // namespace vostal

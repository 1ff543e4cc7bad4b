// A Session's forms of the scan's local-path checks: the folder root comes from its settings,
// the disk is the Session's file system.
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
  return local_as_planned(*session.disk, session.config.root, relative, fact);
}

inline bool local_unchanged(const Session& session, const LocalFact& fact) {
  return local_unchanged(*session.disk, fact);
}

// What the scan lists the folder with: the files on demand's listings where they carry placeholder
// bits, else the Session's file system.
inline FolderLister& scan_lister(Session& session) {
  if (FolderLister* placeholders = session.on_demand->lister()) return *placeholders;
  return *session.disk;
}

inline std::optional<LocalStat> stat_local(const Session& session, const std::filesystem::path& path) {
  return stat_local(*session.disk, path);
}

}  // namespace vostal

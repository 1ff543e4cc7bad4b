// Folder and path helpers.
#include "lib/paths.h"

#include <cerrno>

#include "lib/rules.h"
#include "platform/served_folders.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

// The canonical form of b when it can be had; else b as given. A folder this process serves
// is never resolved through its own mount.
fs::path canonical_or_given(const fs::path& b) {
  if (auto served = served_canonical(b)) return *served;
  std::error_code ec;
  fs::path canonical = fs::canonical(b, ec);
  return ec ? b : canonical;
}

bool lie_in_one_another(const fs::path& a, const fs::path& b) { return path_lies_in(a, b) || path_lies_in(b, a); }

}  // namespace

bool paths_overlap(const fs::path& a, const fs::path& b) { return lie_in_one_another(a, canonical_or_given(b)); }

bool any_local_overlaps(const std::vector<Pair>& pairs, const fs::path& path) {
  for (const auto& pair : pairs) {
    if (lie_in_one_another(path, pair.local)) return true;
  }
  return false;
}

bool any_there_overlaps(const std::vector<Pair>& pairs, std::string_view drive_path) {
  for (const auto& pair : pairs) {
    if (drive_path_lies_in(drive_path, pair.there) || drive_path_lies_in(pair.there, drive_path)) return true;
  }
  return false;
}

bool folder_not_empty(const fs::path& folder) {
  std::error_code ec;
  // The iterator never yields "." or "..". A failure to open or to read the first
  // entry counts as not empty: the folder is not known to be safe to use.
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  return it != fs::directory_iterator();
}

std::optional<std::string> io_error_word(const std::error_code& outcome) {
  if (!outcome) return std::nullopt;
  if (outcome == std::errc::cross_device_link) return "disk";
  return "folder";
}

std::optional<std::string> io_error_word(const Result<void>& outcome) {
  if (outcome) return std::nullopt;
  if (outcome.error().is(ErrorKind::Io) && outcome.error().os_code == EXDEV) return "disk";
  return "folder";
}

std::optional<std::string> first_inside(const std::vector<std::string>& paths, std::size_t& position,
                                        const std::vector<std::string>& folders) {
  while (position < paths.size()) {
    const std::string& path = paths[position++];
    for (const auto& folder : folders) {
      if (drive_path_lies_in(path, folder) && !drive_path_lies_in(folder, path)) return path;
    }
  }
  return std::nullopt;
}

}  // namespace vostal

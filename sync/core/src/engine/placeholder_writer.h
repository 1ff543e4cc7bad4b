// What the transfers ask of the files-on-demand layer: make a placeholder instead of a download,
// and write a placeholder's identity. The layer installs itself; without it every fetch downloads
// and no identity can be written.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "ground/error.h"
#include "lib/remote_entry.h"
#include "scan/local_scan.h"

namespace vostal {

struct Session;

// The answer of a placeholder creation, by number.
enum class PlaceAnswer : std::uint8_t { LocalChanged = 0, Placed = 1, DownloadNeeded = 2 };

struct PlaceholderWriter {
  // Session, relative path, the plan's fact of the path, the drive row, sha.
  std::function<Result<PlaceAnswer>(Session&, std::string_view, const std::optional<LocalFact>&, const RemoteEntry&,
                                    std::string_view)>
      create_placeholder;
  // Full local path, drive file id, sha, and the size and time of the file's base row: marks the
  // placeholder in sync with that identity only while the file still has that size and time.
  std::function<Result<void>(const std::filesystem::path&, std::string_view, std::string_view, const LocalStat&)>
      set_placeholder_identity;
};

// Installs the layer's operations for the process (a test may install its own and clear them again).
void install_placeholder_writer(PlaceholderWriter writer);

Result<PlaceAnswer> create_placeholder(Session& session, std::string_view relative,
                                       const std::optional<LocalFact>& fact, const RemoteEntry& row,
                                       std::string_view sha);
Result<void> set_placeholder_identity(const std::filesystem::path& path, std::string_view id, std::string_view sha,
                                      const LocalStat& expected);

}  // namespace vostal

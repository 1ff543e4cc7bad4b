// The per-user registry of sync roots: which folders our provider serves, with the record
// each was registered with. Kept in $XDG_DATA_HOME/vostal-cf/sync-roots.json (mode 0600).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ground/error.h"

namespace vostal::cloud {

struct SyncRootRecord {
  std::string id;
  std::filesystem::path path;
  std::string display_name;
  std::string icon;
  std::string version;
  std::uint32_t hydration_policy = 0;
  std::uint32_t hydration_policy_modifier = 0;
  std::uint32_t population_policy = 0;
  std::uint32_t in_sync_policy = 0;
  std::uint32_t hardlink_policy = 0;
  bool show_siblings_as_group = false;
  bool allow_pinning = false;
  // The provider's own bytes for this root.
  std::string context;
  bool operator==(const SyncRootRecord&) const = default;
};

class SyncRootRegistry {
 public:
  explicit SyncRootRegistry(std::filesystem::path file) : file_(std::move(file)) {}
  // The current user's registry.
  static Result<SyncRootRegistry> for_user();

  // Registers a root, or replaces the record of the same id. A folder inside or around
  // another root, or one registered under another id, is refused.
  Result<void> register_root(const SyncRootRecord& record);
  Result<void> unregister_root(std::string_view id);
  Result<std::vector<SyncRootRecord>> roots() const;
  // The root that holds the folder at any depth, or none.
  Result<std::optional<SyncRootRecord>> root_holding(const std::filesystem::path& folder) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  Result<void> save(const std::vector<SyncRootRecord>& roots) const;

  std::filesystem::path file_;
};

}  // namespace vostal::cloud

// Sync-root lookup in the per-user registry, and the release of a connection.
#include "ondemand/sync_root.h"

#include <sys/stat.h>

#include "lib/text.h"
#include "ondemand/serve_fetch.h"
#include "ondemand/support.h"
#include "platform/host_facts.h"
#include "platform/served_folders.h"

namespace vostal {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kHydrationFull = 2;
constexpr std::uint32_t kPopulationAlwaysFull = 2;

std::string without_trailing_separators(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Looked at underneath where this process serves the folder: it never goes through its own mount.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(past_own_mounts(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The root that holds the folder, as the registry answers for an existing folder.
std::optional<cloud::SyncRootRecord> root_holding(const cloud::SyncRootRegistry& registry, const fs::path& folder) {
  if (!is_folder(folder)) return std::nullopt;
  auto holding = registry.root_holding(folder);
  if (!holding) return std::nullopt;
  return *holding;
}

// The registered root whose path is exactly the folder's, letter case and all.
std::optional<cloud::SyncRootRecord> search_registered(const cloud::SyncRootRegistry& registry,
                                                       const fs::path& folder) {
  const std::string wanted = without_trailing_separators(to_valid_utf8(folder.native()));
  auto roots = registry.roots();
  if (!roots) return std::nullopt;
  for (auto& root : *roots) {
    if (!is_our_sync_root_id(root.id)) continue;
    if (without_trailing_separators(to_valid_utf8(root.path.native())) == wanted) return std::move(root);
  }
  return std::nullopt;
}

}  // namespace

bool is_our_sync_root_id(std::string_view id) { return id.starts_with(kSyncRootIdPrefix); }

std::string sync_root_id(std::string_view sid, std::string_view folder_id) {
  std::string id = "vostal!";
  id += sid;
  id += '!';
  id += folder_id;
  return id;
}

cloud::SyncRootRecord sync_root_record(const std::string& id, const fs::path& root) {
  cloud::SyncRootRecord record;
  record.id = id;
  record.path = root;
  record.display_name = "vostal";
  if (auto exe = executable_path()) record.icon = icon_resource(*exe);
  record.hydration_policy = kHydrationFull;
  record.hydration_policy_modifier = 0;
  record.population_policy = kPopulationAlwaysFull;
  record.in_sync_policy = sync_root_in_sync_policy;
  record.hardlink_policy = 0;
  record.show_siblings_as_group = false;
  record.version = "0.2.0";
  record.allow_pinning = true;
  record.context = id;
  return record;
}

std::optional<cloud::SyncRootRecord> find_sync_root(const fs::path& folder) {
  auto registry = cloud::SyncRootRegistry::for_user();
  if (!registry) return std::nullopt;
  if (auto holding = root_holding(*registry, folder)) {
    if (is_our_sync_root_id(holding->id)) return holding;
    return std::nullopt;
  }
  return search_registered(*registry, folder);
}

void disconnect_sync_root(std::optional<SyncRootConnection> connection) {
  if (!connection) return;
  // A download on a reader's thread holds the end of its callback, which the disconnection
  // waits for: it ends first.
  if (connection->context) stop_fetches(*connection->context);
  (void)cloud::disconnect_root(connection->key);
  connection->mount.reset();
  connection->context.reset();
  remove_connected_root(connection->path);
}

std::string icon_resource(const fs::path& executable) { return executable.string() + ",0"; }

}  // namespace vostal

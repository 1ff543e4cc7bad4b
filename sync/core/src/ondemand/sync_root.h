// The sync root as a whole: its id and registration record, finding this system's registered
// root of a folder, releasing a connected root, and the text that names the root's icon.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/cloud_fetch.h"
#include "cloud/root_mount.h"
#include "cloud/sync_root_registry.h"
#include "ondemand/serve_fetch.h"

namespace vostal {

// Ids of our sync roots: "vostal!" + the user's SID + "!" + the folder id.
inline constexpr std::string_view kSyncRootIdPrefix = "vostal!";

bool is_our_sync_root_id(std::string_view id);

inline constexpr std::string_view foreign_root_problem =
    "This folder is inside another cloud app's folder (OneDrive, say). Files on demand can't be used there.";

// Both creation and last-write times count for "in sync".
inline constexpr std::uint32_t sync_root_in_sync_policy = 0x101;

// "vostal!{SID}!{folder id}".
std::string sync_root_id(std::string_view sid, std::string_view folder_id);

// The record the sync folder's root is registered with.
cloud::SyncRootRecord sync_root_record(const std::string& id, const std::filesystem::path& root);

// The connected sync root of the sync folder. With a mount, `path` is where the folder's files
// are reached underneath it, and the engine works there.
struct SyncRootConnection {
  std::filesystem::path path;
  cloud::ConnectionKey key = 0;
  std::shared_ptr<FetchContext> context;
  std::unique_ptr<cloud::RootMount> mount;
};

// This system's registered root that holds the folder, or none (also when the folder lies in
// another provider's root).
std::optional<cloud::SyncRootRecord> find_sync_root(const std::filesystem::path& folder);

// Disconnects (waiting readers get an error), unmounts, lets go of the fetch context (serving
// threads keep it until they end) and takes the root off the connected list.
void disconnect_sync_root(std::optional<SyncRootConnection> connection);

// The executable's path followed by ",0": its first icon.
std::string icon_resource(const std::filesystem::path& executable);

}  // namespace vostal

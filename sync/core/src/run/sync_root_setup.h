// The sync folder's sync root for files on demand: registered with this system's id and
// connected before the sync folder's turn, disconnected and unregistered after a turn
// that switched files on demand off.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "ground/error.h"
#include "platform/sync_root_registry.h"
#include "run/run_context.h"

namespace vostal {

inline constexpr std::string_view foreign_root_problem =
    "This folder is inside another cloud app's folder (OneDrive, say). Files on demand can't be used there.";

// Both creation and last-write times count for "in sync".
inline constexpr std::uint32_t sync_root_in_sync_policy = 0x101;

// "vostal!{SID}!{folder id}".
std::string sync_root_id(std::string_view sid, std::string_view folder_id);

// The record the sync folder's root is registered with.
cloud::SyncRootRecord sync_root_record(const std::string& id, const std::filesystem::path& root);

// Once per pass before the sync folder's turn (only where sync roots are supported, and
// never for a pair): registers and connects the root when none is connected, and sets the
// session's `on_demand_connected`. A failure becomes `on_demand_problem`.
void connect_sync_root_step(RunContext& context);

// After a turn that set `reverted`: disconnects and unregisters the root, clears both flags.
// Failures are ignored: the files are plain files again already.
void switch_off_sync_root(RunContext& context);

}  // namespace vostal

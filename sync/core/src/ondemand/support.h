// Process-wide state of files on demand: whether sync roots are supported, which sync
// roots are connected right now, and the debug lines of the fetch side.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vostal {

// Asked once per process; every later call gives the same answer. On Linux the
// placeholder layer is our own and ordinary programs cannot trigger it, so the answer
// is false unless a test switched the layer on first.
bool sync_roots_supported();

// Switches the files-on-demand layer on for this process. Only effective before the
// first sync_roots_supported(); gives whether sync roots are now supported.
bool enable_sync_roots_for_tests();

// The folders of the sync roots connected at this moment.
void add_connected_root(const std::filesystem::path& root);
// Removes every entry equal to the root (compared component by component).
void remove_connected_root(const std::filesystem::path& root);
// The first connected root that holds the folder (the root itself or any depth below).
std::optional<std::filesystem::path> connected_root_of(const std::filesystem::path& folder);

// Writes "   [ondemand] <line>" to standard error while VOSTAL_OD_DEBUG is set (to anything).
void od_debug(std::string_view line);

}  // namespace vostal

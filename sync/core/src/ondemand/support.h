// Process-wide state of files on demand: which sync roots are connected right now, and the
// debug lines of the fetch side.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vostal {

// The folders of the sync roots connected at this moment.
void add_connected_root(const std::filesystem::path& root);
// Removes every entry equal to the root (compared component by component).
void remove_connected_root(const std::filesystem::path& root);
// The first connected root that holds the folder (the root itself or any depth below).
std::optional<std::filesystem::path> connected_root_of(const std::filesystem::path& folder);

// Whether VOSTAL_OD_DEBUG is set (to anything): callers build their debug lines only then.
bool od_debugging();
// Writes "   [ondemand] <line>" to standard error while VOSTAL_OD_DEBUG is set.
void od_debug(std::string_view line);

}  // namespace vostal

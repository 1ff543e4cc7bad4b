// Where a chosen folder really lies, and the tests that keep the sync folder away from
// the home folder, the state folder and other synced folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "folder_paths.h"

namespace vostal {

// The typed folder with a leading "~/", or a lone "~", standing for the home folder, as a shell
// reads it; any other text ("~user/x", "a/~") and every text while the home folder is unknown
// (empty) stays as typed.
std::filesystem::path expand_home(std::string_view typed, const std::filesystem::path& home);

// "folder" when the chosen sync folder cannot be used: not absolute, the top of the file
// system, the home folder or a folder holding it, or a folder that is, holds or lies in
// the state folder. The tests run on resolved paths; an empty home counts for nothing.
std::optional<std::string> setup_folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& home,
                                                const std::filesystem::path& state_folder);

}  // namespace vostal

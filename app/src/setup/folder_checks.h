// Where a chosen folder really lies, and the tests that keep the sync folder away from
// the home folder, the state folder and other synced folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vostal {

// The path made absolute and normalised, with every link resolved for the part that
// exists: "..", "." and symbolic links cannot make a folder look like another one.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// "folder" when the chosen sync folder cannot be used: not absolute, the top of the file
// system, the home folder or a folder holding it, or a folder that is, holds or lies in
// the state folder. The tests run on resolved paths; an empty home counts for nothing.
std::optional<std::string> setup_folder_refusal(const std::filesystem::path& folder, const std::filesystem::path& home,
                                                const std::filesystem::path& state_folder);

}  // namespace vostal

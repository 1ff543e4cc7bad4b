// Folder and path helpers shared by the application's commands and the sync side:
// overlap tests between pairs' folders, emptiness, the error word of a move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "ground/error.h"
#include "ground/path_text.h"
#include "lib/config.h"

namespace vostal {

// True when one of the two folders lies in the other or both are the same. `a` is taken
// as given (callers pass a canonical path); `b` is made canonical when it exists (within a
// folder this process serves through its own mount, from that folder's canonical path alone).
bool paths_overlap(const std::filesystem::path& a, const std::filesystem::path& b);

// True when some pair's local folder and the path lie in one another (nothing made canonical).
bool any_local_overlaps(const std::vector<Pair>& pairs, const std::filesystem::path& path);

// True when some pair's drive folder and the drive path lie in one another.
bool any_there_overlaps(const std::vector<Pair>& pairs, std::string_view drive_path);

// True when the folder's listing cannot be opened or yields at least one item.
bool folder_not_empty(const std::filesystem::path& folder);

// The word the application shows for a failed move: none on success, "disk" when source
// and target lie on different file systems (EXDEV), "folder" for every other failure.
std::optional<std::string> io_error_word(const std::error_code& outcome);
std::optional<std::string> io_error_word(const Result<void>& outcome);

// The next path from `position` on that lies inside one of the folders (begins with the
// folder and '/'); `position` is left just after it. None when the list ends.
std::optional<std::string> first_inside(const std::vector<std::string>& paths, std::size_t& position,
                                        const std::vector<std::string>& folders);

}  // namespace vostal

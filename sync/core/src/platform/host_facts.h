// Facts of this user and machine that the sync-root registration and the switch-off need.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "ground/error.h"

namespace vostal {

// The user's security id as text: "S-1-22-1-<uid>".
std::string user_sid_text();

// The running program's own file.
Result<std::filesystem::path> executable_path();

// Bytes free for this user on the file system that holds the path.
Result<std::uint64_t> free_space_bytes(const std::filesystem::path& path);

}  // namespace vostal

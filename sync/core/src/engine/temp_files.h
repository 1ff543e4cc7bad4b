// The synced folder's own temporary folder ".vostal-tmp": the names inside it, the room a
// download needs, and the clearing of downloads nothing can resume any more.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "ground/error.h"
#include "ground/hex.h"
#include "platform/file_system.h"

namespace vostal {

class OnDemandFolder;

inline constexpr std::string_view temp_folder_name = ".vostal-tmp";

// Free space a download leaves on the disk, for the system and the user's other programs.
inline constexpr std::uint64_t download_room_margin = 128u << 20;

std::filesystem::path temp_folder(const std::filesystem::path& root);

// Where a download of that content is written, one file per content. The name comes only
// from a content hash; anything else is refused, so no answer can steer where we write.
Result<std::filesystem::path> download_part_path(const std::filesystem::path& root, std::string_view sha);

// Whether the disk holding the download takes the rest of it (`size` in all, less what an
// earlier attempt left) with the margin to spare. Io "Not enough free space …" when not;
// when the free space cannot be read, there is no test.
Result<void> check_download_room(FileSystem& disk, OnDemandFolder& on_demand, const std::filesystem::path& download,
                                 std::uint64_t size);

// Whether a download ("<sha>.part") waits in the temporary folder.
bool has_partial_downloads(FileSystem& disk, const std::filesystem::path& root);

// Removes the downloads ("<sha>.part") whose content is not among `wanted`; any other file
// there stays. Failures are left for the next time.
void remove_stale_downloads(FileSystem& disk, const std::filesystem::path& root,
                            const std::unordered_set<std::string>& wanted);

}  // namespace vostal

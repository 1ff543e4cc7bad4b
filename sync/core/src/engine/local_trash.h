// The folder's own trash in its state folder: removed files kept by day, under their relative path.
#pragma once

#include <filesystem>
#include <string_view>

#include "ground/error.h"
#include "platform/clock.h"
#include "platform/file_system.h"

namespace vostal {

// The place of a relative path in today's trash: <state folder>/trash/<YYYY-MM-DD>/<path parts>.
std::filesystem::path local_trash_target(const std::filesystem::path& state_folder, std::string_view relative,
                                         const Clock& clock);

// Moves the file there. A name already used that day becomes "a.txt (2)", "a.txt (3)" and so on;
// nothing in the trash is ever replaced. Across file systems the file is copied and then removed.
// Gives where the file went.
// Every step goes through `disk`.
Result<std::filesystem::path> move_to_local_trash(FileSystem& disk, const std::filesystem::path& state_folder,
                                                  std::string_view relative, const std::filesystem::path& file,
                                                  const Clock& clock);

}  // namespace vostal

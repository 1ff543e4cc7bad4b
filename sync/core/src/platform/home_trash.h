// The user's home trash of the desktop (freedesktop.org trash), where removed files can be restored from.
#pragma once

#include <filesystem>

#include "ground/error.h"
#include "platform/clock.h"

namespace vostal {

// $XDG_DATA_HOME/Trash when XDG_DATA_HOME is an absolute path, else ~/.local/share/Trash.
std::filesystem::path home_trash_folder();

// Moves the file into the home trash: its info/NAME.trashinfo first (made with O_EXCL, so two
// removals never share a name), then the file into files/NAME without replacing anything.
// Fails, leaving the file where it was, when the trash cannot be made or lies on another file
// system (EXDEV).
Result<void> move_to_home_trash(const std::filesystem::path& file, const Clock& clock = system_clock());

}  // namespace vostal

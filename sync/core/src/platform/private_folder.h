// Making the folders that hold the sign-in and the settings, private to this user.
#pragma once

#include <filesystem>

#include "lib/error.h"

namespace vostal {

// Creates the folder and each missing parent with mode 0700. Folders that already exist are
// left as they are: the user may have chosen one of them. Io when a part cannot be made or the
// path names something other than a folder.
Result<void> make_private_folders(const std::filesystem::path& folder);

}  // namespace vostal

// Removing the stored sign-in: the one place the application lets go of tokens.json.
#pragma once

#include <filesystem>

#include "lib/error.h"

namespace vostal {

// Removes tokens.json from the state folder; fails when there is none or it cannot go.
// A renewal of the drive client that finds the file gone keeps nothing of what it got.
Result<void> remove_stored_sign_in(const std::filesystem::path& state_folder);

}  // namespace vostal

// Removing the stored sign-in so that no token renewal can bring it back.
#pragma once

#include <filesystem>

#include "lib/error.h"

namespace vostal {

// Removes tokens.json from the state folder; fails when there is none or it cannot go.
Result<void> remove_stored_sign_in(const std::filesystem::path& state_folder);

}  // namespace vostal

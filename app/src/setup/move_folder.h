// Moving the sync folder from the settings ("move_folder"), and "move_to_apps", which
// has nothing to do on this system.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app.h"
#include "refusal.h"
#include "setup/move_checks.h"

namespace vostal {

// Lets the user pick the new place and moves the folder there with the worker stopped.
// Answers the new place, none when the picker is cancelled; refused with "ondemand",
// "folder", "same", "inside", "exists", "disk" or an error's text.
AppResult<std::optional<std::string>> move_folder(App& app);
AppResult<std::optional<std::string>> move_folder(App& app, const RenameFolder& rename);

void move_to_apps(App& app);

}  // namespace vostal

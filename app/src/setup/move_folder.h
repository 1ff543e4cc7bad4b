// Moving the sync folder from the settings ("move_folder"), and "move_to_apps", which
// has nothing to do on this system.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "app.h"
#include "setup/move_checks.h"

namespace vostal {

// Lets the user pick the new place and moves the folder there with the worker stopped.
// Answers the new place, none when the picker is cancelled; refused with "ondemand",
// "folder", "same", "inside", "exists", "disk" or an error's text.
std::expected<std::optional<std::string>, std::string> move_folder(App& app);
std::expected<std::optional<std::string>, std::string> move_folder(App& app, const RenameFolder& rename);

void move_to_apps(App& app);

}  // namespace vostal

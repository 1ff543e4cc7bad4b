// The first set-up in the window: choosing the sync folder ("setup"), the first plan
// ("first_plan") and the folder picker ("choose_folder").
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"
#include "refusal.h"
#include "setup/first_plan.h"

namespace vostal {

// Writes the first config.json for the chosen folder and takes the language over; a typed
// "~/" stands for the home folder. Refused with "folder" (also for a folder that cannot be made
// or that this user cannot make files in) or "already", or with the error's text. A set-up
// that never started and whose folder can no longer be used gives way to the new one.
AppResult<void> setup(App& app, std::string_view folder, std::string_view lang);

// What the first sync would do, worked out on a job of its own. Refused with "folder" when the
// chosen folder can no longer be used, so that the user picks another.
AppResult<FirstPlanSummary> first_plan(App& app);

// The folder the user picks, as picked; none when the picker is cancelled or the pick is
// not a local path.
std::optional<std::string> choose_folder(App& app);

}  // namespace vostal

// Adding and removing folder pairs from the settings screen.
#pragma once

#include <string_view>

#include "app.h"
#include "refusal.h"

namespace vostal {

// "add_folder": checks the folder and the place ("folder", "inside", "there", "taken"),
// then stores the new pair with a fresh id.
CommandOutcome add_folder(App& app, std::string_view local, std::string_view there, bool backup);

// "remove_folder": stops syncing the pair named by id, place or folder ("gone" when none)
// and keeps its place out of the sync folder.
CommandOutcome remove_folder(App& app, std::string_view id);

}  // namespace vostal

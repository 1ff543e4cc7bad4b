// The settings screen's commands: start at login, skip rules, speed limits, switched-off
// folders, a new pair's drive place, files on demand and a pair's direction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app.h"
#include "refusal.h"

namespace vostal {

// "set_login": switches start at login; answers whether it is on now.
CommandOutcome set_login(App& app, bool on);

// "set_rules": stores the typed type and name lists and the size limit; answers the rules
// object as stored.
CommandOutcome set_rules(App& app, std::string_view types, std::string_view names, std::uint64_t max_mb);

// "set_limits": stores the speed limits (KiB/s, 0 = none) and changes the live throttles.
CommandOutcome set_limits(App& app, std::uint64_t up, std::uint64_t down);

// "set_folders": stores the page's whole list of switched-off drive folders.
CommandOutcome set_folders(App& app, const std::vector<std::string>& skip);

// "suggest_there": the drive place proposed for a new pair of the local folder.
CommandOutcome suggest_there(App& app, std::string_view local);

// "set_on_demand": switches files on demand; "unavailable" where there are no sync roots, or
// where the sync folder's disk cannot keep placeholders.
CommandOutcome set_on_demand(App& app, bool on);

// "set_folder_mode": a pair both ways or backup only; "gone" when no pair has the id.
CommandOutcome set_folder_mode(App& app, std::string_view id, bool backup);

}  // namespace vostal

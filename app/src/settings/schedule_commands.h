// The schedule and the two switches of the settings screen.
#pragma once

#include <cstdint>
#include <string_view>

#include "app.h"
#include "refusal.h"

namespace vostal {

// "set_when": stores the schedule; "mode" for a mode that is not one of the four.
CommandOutcome apply_when(App& app, std::string_view mode, std::uint32_t every, std::uint32_t from, std::uint32_t to);

// "set_battery" and "set_alerts": store the switch, also when it does not change.
CommandOutcome set_battery(App& app, bool on);
CommandOutcome set_alerts(App& app, bool on);

}  // namespace vostal

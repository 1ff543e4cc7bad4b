// The one way a command changes the settings: read config.json, change the record, write
// it whole, then start the worker and have it reload. A refused change writes nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app.h"
#include "lib/config.h"
#include "refusal.h"

namespace vostal {

// What a change does to the loaded record; a text refuses the change with that text.
using SettingsEdit = std::function<std::optional<Refusal>(Config&)>;

// Reads, edits and saves config.json under the application's config mutex; answers the
// refusal or the error's user text when any step fails.
CommandOutcome save_settings(App& app, const SettingsEdit& edit);

// save_settings, then (with the mutex released) start_worker and Reload; answers null.
CommandOutcome change_settings(App& app, const SettingsEdit& edit);

}  // namespace vostal

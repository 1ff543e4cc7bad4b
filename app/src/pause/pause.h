// Pausing and resuming syncing: the pause in the application state, the worker told,
// the tray rebuilt, and a timer that resumes when a deadline passes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "pause/pause_deadline.h"

namespace vostal {

class App;

// How often a pause timer looks whether its deadline has come.
inline constexpr std::int64_t pause_timer_look_seconds = 20;

// Stores the pause (a deadline only while pausing), posts a tray rebuild, sends Pause or
// Resume to a running worker and, for a pause with a deadline, starts a timer for it.
// Every call does all of it, also when the state does not change.
void set_paused(App& app, bool paused, std::optional<std::int64_t> deadline);

// The deadline of a choice, from now on the application's clock.
std::optional<std::int64_t> pause_deadline(App& app, std::string_view choice);

// A pause timer's body: every 20 seconds on the application's clock it looks at
// `pause_until`; it resumes once its own deadline has come, and ends silently as soon as
// the stored deadline is another one or none.
void pause_timer(std::shared_ptr<App> app, std::int64_t deadline);

}  // namespace vostal

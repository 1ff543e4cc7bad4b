// The switch and the settings of our files-on-demand layer. It is off on a normal run: ordinary
// programs cannot trigger hydration through it. Tests switch it on where placeholders can be stored.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/clock.h"

namespace vostal::cloud {

// Whether a folder's file system keeps what placeholders need: user extended attributes and
// holes that can be found again (tmpfs, for one, has no user extended attributes).
bool placeholders_work_in(const std::filesystem::path& folder);

// Switches the layer on for the rest of the process; call it before the layer is first used.
void enable_layer();
bool layer_enabled();

// A fetch that receives no data for this long fails (60 s unless a test sets less).
void set_fetch_timeout(Clock::Duration timeout);
Clock::Duration fetch_timeout();

// The clock behind the fetch timer; the system clock unless a test sets its own.
void set_layer_clock(Clock& clock);
Clock& layer_clock();

}  // namespace vostal::cloud

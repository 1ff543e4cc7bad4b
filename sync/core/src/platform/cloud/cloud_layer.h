// The settings of our files-on-demand layer and whether a folder can hold its placeholders.
// Ordinary programs cannot trigger hydration through it, so a normal run never uses it (see
// platform/sync_root_support.h); tests use it where placeholders can be stored.
#pragma once

#include <chrono>
#include <filesystem>

#include "platform/clock.h"

namespace vostal::cloud {

// Whether a folder's file system keeps what placeholders need: user extended attributes and
// holes that can be found again (tmpfs, for one, has no user extended attributes).
bool placeholders_work_in(const std::filesystem::path& folder);

// A fetch that receives no data for this long fails (60 s unless a test sets less).
void set_fetch_timeout(Clock::Duration timeout);
Clock::Duration fetch_timeout();

// The clock behind the fetch timer; the system clock unless a test sets its own.
void set_layer_clock(Clock& clock);
Clock& layer_clock();

}  // namespace vostal::cloud

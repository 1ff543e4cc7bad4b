// The settings of our files-on-demand layer and whether a folder can hold its placeholders
// (asked before a sync root is connected there; see cloud/sync_root_support.h).
#pragma once

#include <chrono>
#include <filesystem>

#include "ground/error.h"
#include "platform/clock.h"

namespace vostal::cloud {

// Whether a folder's file system keeps what placeholders need: user extended attributes, a file
// without permission bits, and holes that can be found again (tmpfs, for one, has no user
// extended attributes; a file system without its own seek of data and holes calls every byte
// data). Found with a small sparse file of its own in the folder; an error when none can be made.
Result<bool> probe_placeholder_storage(const std::filesystem::path& folder);
// The probe's answer, a folder where no probe file can be made counting as one that does not.
bool placeholders_work_in(const std::filesystem::path& folder);

// A fetch that receives no data for this long fails (60 s unless a test sets less).
void set_fetch_timeout(Clock::Duration timeout);
Clock::Duration fetch_timeout();

// The clock behind the fetch timer; the system clock unless a test sets its own.
void set_layer_clock(Clock& clock);
Clock& layer_clock();

}  // namespace vostal::cloud

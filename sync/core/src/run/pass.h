// One pass of the run loop, step by step: settings and pair sessions, folder watchers,
// the waits before a pass, the sync root, every folder's turn, and the status it ends with.
#pragma once

#include <optional>

#include "engine/report.h"
#include "ground/error.h"
#include "platform/clock.h"
#include "run/run_state.h"
#include "run/waits.h"

namespace vostal {

// Runs one pass; gives how long the command wait after it may last.
Clock::Duration run_pass(RunState& state);

// Wanted folders: the sync folder's root, then each pair's. Sets `max_wait`.
void keep_watchers(RunState& state);

// The power wait, then the schedule wait; none when a pass may run now.
std::optional<PlannedWait> wait_before_pass(const RunState& state);

// Sends the Waiting status unless it is held back; gives the wait's duration.
Clock::Duration announce_wait(RunState& state, const PlannedWait& wait);

// The sync folder's turn, its progress lines as Syncing statuses.
Result<Report> sync_folder_turn(RunState& state);

// Each pair's turn in order, merged into the report. Offline and SignedOut end the
// pass (that error is given back); other errors become the pair's problem.
std::optional<SyncError> pair_turns(RunState& state, Report& report);

// The sync folder's stored cursor for the remote-change watcher; -1 for none.
void publish_cursor(RunState& state);

// Sends the end-of-pass status and gives the command wait's timeout.
Clock::Duration finish_pass(RunState& state, Report report);

// Sends the failed pass's status and gives the command wait's timeout.
Clock::Duration fail_pass(RunState& state, const SyncError& error);

// After the pass's status is out, off the shell's main thread: the sync folder's drive
// folder sums counted again when its turn wrote the listing, so that the settings screen
// reads them instead of every row. A failure leaves them to be counted when asked for.
void keep_drive_folder_sums(RunState& state);

}  // namespace vostal

// The remote-change watcher: a thread beside the run loop that long-polls the
// drive's change feed and wakes the worker with Reload when the drive changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "api/api_client.h"
#include "ground/error.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "run/status.h"

namespace vostal {

struct RemoteWatchState {
  Sender<WorkerCommand> sender;
  ApiClient api;  // a copy of the sync folder's client
  std::shared_ptr<std::atomic<bool>> stop_flag;
  // The sync folder's cursor as of the last finished pass; -1 = none.
  std::shared_ptr<std::atomic<std::int64_t>> cursor_cell;
  Clock* clock = &system_clock();  // for the naps between polls
};

// The thread body; returns once the stop flag is seen or a Reload cannot be sent.
void watch_remote_changes(RemoteWatchState state);

// Starts the body on a thread of its own that is never joined: a poll in
// progress is not interrupted, so the thread may outlive the worker by one poll.
// Never fails itself (a thread that cannot start ends the process); the run loop's
// seam of the same shape lets tests refuse it.
Result<void> start_remote_watcher(RemoteWatchState state);

}  // namespace vostal

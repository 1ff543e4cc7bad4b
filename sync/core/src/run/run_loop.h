// The sync worker's body: passes over the sync folder and every folder pair, and the
// waits for commands between them, until it is told to stop.
#pragma once

#include <functional>

#include "cloud/sync_root_support.h"
#include "engine/session.h"
#include "ground/error.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/folder_watcher.h"
#include "run/remote_watcher.h"
#include "run/status.h"
#include "run/waits.h"

namespace vostal {

using StartRemoteWatcher = std::function<Result<void>(RemoteWatchState)>;

// What a worker uses of the system; tests put virtual time and stand-ins here.
struct RunOptions {
  // Must be the clock of the command channel.
  Clock* clock = &system_clock();
  StartRemoteWatcher start_remote_watcher = vostal::start_remote_watcher;
  AddWatch add_watch;  // empty: inotify itself
  PowerQuery power_query = [] { return system_power_status(); };
  // Whether the sync folder gets files on demand (its sync root and placeholders); pairs never do.
  bool sync_roots = sync_roots_supported();
  // Whether programs reach the sync folder's placeholders through a mount over it; tests of
  // the layer alone go without.
  bool mount_sync_roots = true;
  // Asked before each connection of the sync folder's root whether its file system keeps placeholders.
  PlaceholderStorageProbe storage_probe = placeholder_storage_probe();
};

// Runs until Stop arrives or every sender is gone. Statuses go to `sink` on this thread.
void run_loop(Session session, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver, StatusSink sink);
void run_loop(Session session, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver, StatusSink sink,
              RunOptions options);

}  // namespace vostal

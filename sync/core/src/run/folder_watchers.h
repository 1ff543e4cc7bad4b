// The run loop's folder watchers: one per synced folder, each waking the
// worker with LocalChange when something outside the engine's own files changed.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/channel.h"
#include "platform/folder_watcher.h"
#include "run/status.h"

namespace vostal {

// What a watcher's handler holds: where to send, and the folder it watches.
struct LocalChangeHandler {
  Sender<WorkerCommand> sender;
  std::filesystem::path folder;  // canonical when that could be had
};

// Sends LocalChange for an event that names something not ignored in the folder
// (or nothing at all); errors and access events other than a close after writing
// are dropped.
void on_local_change(const LocalChangeHandler& handler, const Result<WatchEvent>& result);

struct FolderWatchEntry {
  std::filesystem::path path;              // the folder as the run loop wants it watched
  std::unique_ptr<FolderWatcher> watcher;  // none when making it failed
};

// Drops the entries of folders no longer wanted (stopping their watchers), then
// adds an entry for each wanted folder without one, creating the folder first.
// `add_watch` is for tests that run out of watches.
void keep_folder_watchers(std::vector<FolderWatchEntry>& watchers, const std::vector<std::filesystem::path>& wanted,
                          const Sender<WorkerCommand>& sender, const AddWatch& add_watch = {});

// True when some entry has no watcher, or one that does not cover its whole tree.
bool some_folder_unwatched(const std::vector<FolderWatchEntry>& watchers);

}  // namespace vostal

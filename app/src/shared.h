// The application state: one object for the life of the process, reached by every
// command, callback and thread through the application handle.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "api/throttle.h"
#include "platform/channel.h"
#include "run/status.h"
#include "slot.h"

namespace vostal {

// The running sync worker as the rest of the application sees it.
struct WorkerSlot {
  // The worker's command channel; present exactly while a worker runs.
  std::optional<Sender<WorkerCommand>> sender;
  // Stop was sent and the worker has not ended yet.
  bool stopping = false;
  // A start was asked for while stopping: the ending worker starts a fresh one.
  bool start_again = false;
  // Moves of the sync folder under way: no worker starts until they have ended, since it would
  // open the folder at its old place; each move starts the worker itself at its end.
  int moves = 0;
};

// The sync folder's live bandwidth limits, shared with the running worker's transfers.
struct ThrottlePair {
  std::shared_ptr<Throttle> up;
  std::shared_ptr<Throttle> down;
};

// Every field but `state_folder` is a Slot with its own lock. A caller holds one of
// them at a time, except in these fixed orders:
//   worker -> throttles   (start_worker, while it opens the sync folder)
//   worker -> paused      (start_worker and send_sync_now, so a resume cannot slip between
//                          reading `paused` and the commands that follow from it)
//   lang -> paused -> pause_until -> status -> update   (the page's "view")
//   sign_ins -> the locks of apply_status   (sign_out, so a sign-in cannot start its worker
//                          between the sign-out's look and its signed-out status)
// No lock is held while the tray, the window, the notifications or the page are used, but
// `sign_ins` by a sign-out's status; nothing that runs on the main thread takes it.
struct Shared {
  explicit Shared(std::filesystem::path folder, std::string language = "en")
      : state_folder(std::move(folder)), lang(std::move(language)) {}

  // config.json, tokens.json, the sync folder's state.db and the pairs' folders; never changes.
  const std::filesystem::path state_folder;
  Slot<WorkerSlot> worker;
  // The last status shown.
  Slot<std::optional<Status>> status;
  // The end of the current pause in Unix seconds; none when not paused or paused without an end.
  Slot<std::optional<std::int64_t>> pause_until;
  // The language of the tray and notification texts: config.json's `lang` as stored, else "en".
  Slot<std::string> lang;
  // The status text last written into the tray.
  Slot<std::string> tray_text;
  // The id of the status line in the tray menu last built; none before the first build.
  Slot<std::optional<std::string>> status_item;
  Slot<std::optional<ThrottlePair>> throttles;
  // The build time of a newer version of the program, once the update check found one.
  Slot<std::optional<std::string>> update;
  // The alert key last recorded; empty when none.
  Slot<std::string> alert;
  Slot<bool> paused;
  // Sign-ins completed since the start: a sign-out that a later sign-in overtook while it
  // stopped the worker leaves the status to that sign-in.
  Slot<std::uint64_t> sign_ins;
};

}  // namespace vostal

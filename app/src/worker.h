// Control of the sync worker: the one thread that runs the sync run loop over the
// sync folder and every folder pair.
#pragma once

#include "app.h"
#include "run/status.h"

namespace vostal {

// Starts a worker unless one runs. A folder that cannot be opened becomes a SignedOut
// or Attention status; no config.json means no worker and no status. When the last
// worker was told to stop and is still ending, the start is kept and made as soon as
// that worker has ended. While the sync folder moves nothing starts: the move starts the
// worker once the folder is in its new place.
void start_worker(App& app);

// Gives the command to the running worker; dropped when none runs.
void send_worker_command(App& app, WorkerCommand command);

// A forced pass that keeps a pause: sends SyncNow and, while `Shared` says paused,
// Pause right behind it, so the worker runs one pass and then reports Paused again.
// Nothing happens when no worker runs.
void send_sync_now(App& app);

// Sends Stop and waits for the worker to end: at most 50 looks, 100 ms apart on the
// application's clock. True when no worker runs any more, false when it is still ending.
bool stop_worker(App& app);

// The worker thread's body: runs the worker body, then empties the `worker` slot (and
// starts a fresh worker when a start was asked for while this one was stopping).
void worker_main(std::shared_ptr<App> app, Session session, Sender<WorkerCommand> sender,
                 Receiver<WorkerCommand> receiver);

// The run loop's status callback: shows a copy of every status.
void status_sink(App& app, const Status& status);

// Whether a worker runs (its channel is in `Shared`).
bool worker_running(App& app);

// Held by a move of the sync folder from before it stops the worker until the folder is in its
// new place: every start meanwhile does nothing, and the move starts the worker afterwards.
class MovingMark {
 public:
  explicit MovingMark(App& app);
  ~MovingMark();
  MovingMark(const MovingMark&) = delete;
  MovingMark& operator=(const MovingMark&) = delete;

 private:
  App& app_;
};

}  // namespace vostal

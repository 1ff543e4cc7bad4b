// Starting, commanding and stopping the sync worker, and its thread body.
#include "worker.h"

#include <chrono>
#include <utility>
#include <variant>

#include "engine/session.h"
#include "lib/config.h"
#include "platform/threads.h"
#include "status_display.h"

namespace vostal {

namespace {

constexpr int stop_looks = 50;
constexpr auto stop_look_interval = std::chrono::milliseconds(100);

// A sync folder that cannot be opened shows why: signed out, or what else failed.
Status start_failure_status(const SyncError& error) {
  const StatusState state = error.is(ErrorKind::SignedOut) ? StatusState::SignedOut : StatusState::Attention;
  return new_status(state, sync_error_text(error));
}

// The new session's limits become the live ones the settings change. Called with
// `worker` locked (order worker -> throttles).
void store_throttles(App& app, const Session& session) {
  app.shared.throttles.set(ThrottlePair{session.api.up, session.api.down});
}

// Empties the slot once the worker has ended; true when a start was asked for meanwhile.
bool clear_worker_slot(App& app) {
  auto worker = app.shared.worker.lock();
  worker->sender.reset();
  worker->stopping = false;
  return std::exchange(worker->start_again, false);
}

// What a start hands to the new worker thread.
struct Launch {
  Session session;
  Sender<WorkerCommand> sender;
  Receiver<WorkerCommand> receiver;
};

// The part of a start made under `worker`'s lock: nothing to do, a failure to show once
// the lock is released, or a worker to launch (its channel already in `Shared`).
std::variant<std::monostate, Status, Launch> prepare_start(App& app) {
  auto worker = app.shared.worker.lock();
  // The move starts the worker once the folder is in its new place.
  if (worker->moves > 0) return {};
  if (worker->sender) {
    // A worker told to stop is still finishing its pass: start afresh when it ends.
    if (worker->stopping) worker->start_again = true;
    return {};
  }
  auto config = load_config(app.state_folder());
  if (!config) return {};
  auto session = open_session(std::move(*config), system_file_system(), app.clock());
  if (!session) return start_failure_status(session.error());
  store_throttles(app, *session);
  auto [sender, receiver] = make_channel<WorkerCommand>(app.clock());
  worker->sender = sender;
  worker->stopping = false;
  worker->start_again = false;
  // Read under `worker` (order worker -> paused): a resume racing with this start sends
  // its Resume on the new channel after this Pause, never before it.
  if (app.shared.paused.get()) sender.send(WorkerCommand::Pause);
  return Launch{std::move(*session), std::move(sender), std::move(receiver)};
}

}  // namespace

void start_worker(App& app) {
  auto prepared = prepare_start(app);
  if (auto* failure = std::get_if<Status>(&prepared)) {
    apply_status(app, std::move(*failure));
    return;
  }
  auto* launch = std::get_if<Launch>(&prepared);
  if (!launch) return;
  spawn_detached([app = app.shared_from_this(), session = std::move(launch->session),
                  sender = std::move(launch->sender), receiver = std::move(launch->receiver)]() mutable {
    worker_main(std::move(app), std::move(session), std::move(sender), std::move(receiver));
  });
}

void send_worker_command(App& app, WorkerCommand command) {
  auto worker = app.shared.worker.lock();
  if (worker->sender) worker->sender->send(command);  // a worker that just ended drops it
}

void send_sync_now(App& app) {
  auto worker = app.shared.worker.lock();
  if (!worker->sender) return;
  worker->sender->send(WorkerCommand::SyncNow);
  // The worker ends a pause on SyncNow; Pause right behind it brings the pause back
  // after the one pass. `paused` is read under `worker` (order worker -> paused), so a
  // resume sends its Resume after these two.
  if (app.shared.paused.get()) worker->sender->send(WorkerCommand::Pause);
}

bool stop_worker(App& app) {
  {
    auto worker = app.shared.worker.lock();
    if (!worker->sender) return true;
    worker->sender->send(WorkerCommand::Stop);
    worker->stopping = true;
    // A start asked for before this stop is overtaken by it.
    worker->start_again = false;
  }
  for (int look = 0; look < stop_looks; ++look) {
    app.clock().sleep_for(stop_look_interval);
    if (!worker_running(app)) return true;
  }
  return false;
}

void worker_main(std::shared_ptr<App> app, Session session, Sender<WorkerCommand> sender,
                 Receiver<WorkerCommand> receiver) {
  App* shown_by = app.get();
  app->worker_body(std::move(session), std::move(sender), std::move(receiver),
                   [shown_by](const Status& status) { status_sink(*shown_by, status); });
  if (clear_worker_slot(*app)) start_worker(*app);
}

void status_sink(App& app, const Status& status) { apply_status(app, clone_status(status)); }

bool worker_running(App& app) { return app.shared.worker.lock()->sender.has_value(); }

MovingMark::MovingMark(App& app) : app_(app) { ++app_.shared.worker.lock()->moves; }

MovingMark::~MovingMark() { --app_.shared.worker.lock()->moves; }

}  // namespace vostal

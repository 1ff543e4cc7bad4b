// The run loop: its start, the passes and command waits, and its end.
#include "run/run_loop.h"

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "cloud/root_mount.h"
#include "ondemand/files_on_demand_folder.h"
#include "run/command_wait.h"
#include "run/pairs.h"
#include "run/pass.h"
#include "run/run_state.h"

namespace vostal {

namespace {

// The sync folder has files on demand where the system offers sync roots; everywhere else,
// and for a pair, they are off. A pin state set through the mount wakes the worker as a
// change in the folder does: the pass brings the content in, or frees it.
std::shared_ptr<OnDemandFolder> on_demand_for(const Session& session, const RunOptions& options,
                                              const Sender<WorkerCommand>& sender) {
  if (options.sync_roots && !session.config.pair)
    return std::make_shared<FilesOnDemandFolder>(
        options.mount_sync_roots, [sender] { (void)sender.send(WorkerCommand::LocalChange); }, options.storage_probe);
  return files_on_demand_off();
}

// A mount left by a process that ended hides the folder; it goes before anything touches it.
void make_sync_folder(const Session& session) {
  (void)cloud::clear_dead_mount(session.config.root);
  (void)session.disk->make_folders(session.config.root);  // the turn reports a folder that cannot be had
}

Result<void> start_watching_remote(RunState& state) {
  RemoteWatchState watch{state.sender, clone_api(state.ctx().session.api), state.stop_flag, state.cursor_cell,
                         state.options.clock};
  return state.options.start_remote_watcher(std::move(watch));
}

AfterWait wait_between_passes(RunState& state, Clock::Duration timeout) {
  CommandWait wait{state.receiver, state.sink, state.clock(), state.force, state.last_sent};
  return wait_for_commands(wait, timeout);
}

// Releases in an order that stops the remote watcher before the sessions go, and
// disconnects the sync root with the context.
void end_loop(RunState& state) {
  state.config.reset();
  state.stop_flag->store(true);
  state.last_sent.reset();
  state.watchers.clear();
  state.cursor_cell.reset();
  state.stop_flag.reset();
  state.context.reset();
  state.receiver = Receiver<WorkerCommand>();
  state.sender = Sender<WorkerCommand>();
}

}  // namespace

void run_loop(Session session, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver, StatusSink sink) {
  run_loop(std::move(session), std::move(sender), std::move(receiver), std::move(sink), RunOptions{});
}

void run_loop(Session session, Sender<WorkerCommand> sender, Receiver<WorkerCommand> receiver, StatusSink sink,
              RunOptions options) {
  make_sync_folder(session);
  session.on_demand = on_demand_for(session, options, sender);
  RunState state;
  state.context.emplace(RunContext{std::move(session), {}, {}});
  state.sender = std::move(sender);
  state.receiver = std::move(receiver);
  state.sink = std::move(sink);
  state.options = std::move(options);
  (void)refresh_sessions(state.ctx());
  state.cursor_cell = std::make_shared<std::atomic<std::int64_t>>(-1);
  state.stop_flag = std::make_shared<std::atomic<bool>>(false);
  if (auto started = start_watching_remote(state); !started) {
    // Without the remote watcher the worker cannot run; say why rather than go quiet.
    send_own_status(state, new_status(StatusState::Attention, sync_error_text(started.error())));
    end_loop(state);
    return;
  }
  state.refresh_due = state.clock().now() + refresh_every;
  // A worker started while the application is paused finds Pause queued ahead of it;
  // what is queued is read first, so that no pass runs behind a "Paused" on the screen.
  if (wait_between_passes(state, Clock::Duration::zero()) == AfterWait::NextPass) {
    for (;;) {
      const Clock::Duration timeout = run_pass(state);
      if (wait_between_passes(state, timeout) == AfterWait::Stop) break;
      refresh_if_due(state.ctx(), state.refresh_due, state.clock());
    }
  }
  end_loop(state);
}

}  // namespace vostal

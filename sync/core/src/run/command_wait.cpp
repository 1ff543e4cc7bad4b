// The command wait, the quiet-wait, the paused state and the hourly refresh.
#include "run/command_wait.h"

namespace vostal {

namespace {

void send_paused(CommandWait& wait) {
  const Status paused = new_status(StatusState::Paused, "Paused");
  wait.sink(paused);
  wait.last_sent = sent_status_of(paused);
}

// Drops the stored cursor so the next turn lists the drive in full.
void mark_for_full_listing(Session& session) {
  session.check_folders = true;
  (void)session.db.meta_set("cursor", std::nullopt);  // a failure only delays the full listing
}

}  // namespace

AfterWait wait_for_commands(CommandWait& wait, Clock::Duration timeout) {
  auto got = wait.receiver.recv_for(timeout);
  if (got.status == RecvStatus::Timeout) {
    wait.force = false;
    return AfterWait::NextPass;
  }
  if (got.status == RecvStatus::Closed) return AfterWait::Stop;
  switch (*got.value) {
    case WorkerCommand::LocalChange:
      return quiet_wait(wait);
    case WorkerCommand::Reload:
      wait.force = false;
      return AfterWait::NextPass;
    case WorkerCommand::SyncNow:
    case WorkerCommand::Resume:
      wait.force = true;
      return AfterWait::NextPass;
    case WorkerCommand::Pause:
      return paused_state(wait);
    case WorkerCommand::Stop:
      return AfterWait::Stop;
  }
  return AfterWait::Stop;
}

AfterWait quiet_wait(CommandWait& wait) {
  const Clock::Instant quiet_until = wait.clock.now() + quiet_wait_longest;
  wait.force = false;
  for (;;) {
    auto got = wait.receiver.recv_for(quiet_wait_step);
    if (got.status == RecvStatus::Timeout) return AfterWait::NextPass;
    if (got.status == RecvStatus::Closed) return AfterWait::Stop;
    switch (*got.value) {
      case WorkerCommand::Stop:
        return AfterWait::Stop;
      case WorkerCommand::SyncNow:
      case WorkerCommand::Resume:
        // Resume here too: the user expects syncing to go on at once after a pause ends.
        wait.force = true;
        continue;
      case WorkerCommand::Pause:
        // Syncing on while the application shows "Paused" would betray the user.
        return paused_state(wait);
      case WorkerCommand::LocalChange:
      case WorkerCommand::Reload:
        break;
    }
    if (wait.clock.now() >= quiet_until) return AfterWait::NextPass;
  }
}

AfterWait paused_state(CommandWait& wait) {
  send_paused(wait);
  for (;;) {
    auto command = wait.receiver.recv();
    if (!command) return AfterWait::Stop;
    switch (*command) {
      case WorkerCommand::SyncNow:
      case WorkerCommand::Resume:
        wait.force = true;
        return AfterWait::NextPass;
      case WorkerCommand::Stop:
        return AfterWait::Stop;
      case WorkerCommand::LocalChange:
      case WorkerCommand::Reload:
      case WorkerCommand::Pause:
        break;
    }
  }
}

void refresh_if_due(RunContext& context, Clock::Instant& refresh_due, const Clock& clock) {
  if (clock.now() < refresh_due) return;
  mark_for_full_listing(context.session);
  for (Session& pair : context.pairs) mark_for_full_listing(pair);
  refresh_due = clock.now() + refresh_every;
}

}  // namespace vostal

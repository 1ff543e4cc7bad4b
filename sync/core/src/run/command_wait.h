// Between passes: the wait for worker commands, the quiet-wait that lets a burst of
// local changes settle, the paused state, and the hourly refresh before the next pass.
#pragma once

#include <chrono>
#include <optional>

#include "platform/channel.h"
#include "platform/clock.h"
#include "run/run_context.h"
#include "run/status.h"
#include "run/wait_status.h"

namespace vostal {

// A pass follows at most this long after the first LocalChange of a burst...
inline constexpr std::chrono::seconds quiet_wait_longest{30};
// ...and this long after the last command of it.
inline constexpr std::chrono::seconds quiet_wait_step{2};
inline constexpr std::chrono::seconds refresh_every{3600};

enum class AfterWait { NextPass, Stop };

// What the waits read and change of the run loop.
struct CommandWait {
  Receiver<WorkerCommand>& receiver;
  const StatusSink& sink;
  Clock& clock;
  bool& force;  // the next pass skips the power and schedule waits
  std::optional<SentStatus>& last_sent;
};

// Waits up to `timeout` for one command and acts on it.
AfterWait wait_for_commands(CommandWait& wait, Clock::Duration timeout);

// After a LocalChange: the pass follows 2 s after the last command, 30 s after the
// LocalChange at the latest. Pause enters the paused state at once; SyncNow and Resume
// force the coming pass.
AfterWait quiet_wait(CommandWait& wait);

// Sends "Paused", then reads commands until one resumes or stops.
AfterWait paused_state(CommandWait& wait);

// When due, makes every session's next turn list the drive in full and compare folders;
// the next refresh is then due an hour later. A refresh not yet due leaves the time alone.
void refresh_if_due(RunContext& context, Clock::Instant& refresh_due, const Clock& clock);

}  // namespace vostal

// What the run loop owns while it runs: the folders' sessions, the command channel,
// the status sink, and the variables that carry from one pass to the next.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lib/config.h"
#include "platform/channel.h"
#include "run/folder_watchers.h"
#include "run/pass_status.h"
#include "run/run_context.h"
#include "run/run_loop.h"
#include "run/status.h"
#include "run/wait_status.h"

namespace vostal {

inline constexpr std::chrono::seconds longest_wait_watched{3600};
inline constexpr std::chrono::seconds longest_wait_unwatched{300};

struct RunState {
  std::optional<RunContext> context;
  Sender<WorkerCommand> sender;
  Receiver<WorkerCommand> receiver;
  StatusSink sink;
  RunOptions options;

  // Shared with the remote-change watcher.
  std::shared_ptr<std::atomic<std::int64_t>> cursor_cell;
  std::shared_ptr<std::atomic<bool>> stop_flag;

  std::vector<FolderWatchEntry> watchers;
  Clock::Instant refresh_due{};
  std::optional<SentStatus> last_sent;
  std::optional<Clock::Instant> next_due;  // the next pass under the schedule "every"
  std::chrono::seconds backoff = backoff_first;
  bool force = false;
  std::chrono::seconds max_wait = longest_wait_watched;
  std::optional<Config> config;  // the settings of the pass under way

  Clock& clock() const { return *options.clock; }
  RunContext& ctx() { return *context; }
};

// Sends a status of the loop's own and remembers it as the last one sent.
void send_own_status(RunState& state, const Status& status);

}  // namespace vostal

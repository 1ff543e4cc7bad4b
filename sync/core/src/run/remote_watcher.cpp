// Long polls of the change feed and the naps between them.
#include "run/remote_watcher.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "api/drive.h"
#include "platform/threads.h"

namespace vostal {

namespace {

constexpr std::uint32_t kLongPollSeconds = 50;
constexpr auto kNap = std::chrono::milliseconds(500);
constexpr int kNapsAfterFailure = 60;    // 30 s
constexpr int kNapsAfterReset = 10;      // 5 s
constexpr int kNapsWithoutPosition = 2;  // 1 s

bool stopping(const RemoteWatchState& state) { return state.stop_flag->load(); }

// Naps up to `count` times, ending early once the worker stops.
void nap(const RemoteWatchState& state, int count) {
  for (int i = 0; i < count && !stopping(state); ++i) state.clock->sleep_for(kNap);
}

}  // namespace

void watch_remote_changes(RemoteWatchState state) {
  std::int64_t feed_position = -1;
  while (!stopping(state)) {
    feed_position = std::max(feed_position, state.cursor_cell->load());
    if (feed_position < 0) {
      nap(state, kNapsWithoutPosition);
      continue;
    }
    auto changes = fetch_changes(state.api, feed_position, kLongPollSeconds);
    if (!changes) {
      // The run loop's own passes report the condition; the feed just waits.
      nap(state, kNapsAfterFailure);
      continue;
    }
    if (changes->reset) {
      feed_position = changes->cursor;
      state.cursor_cell->store(-1);
      if (!state.sender.send(WorkerCommand::Reload)) return;
      nap(state, kNapsAfterReset);
      continue;
    }
    if (!changes->events.empty()) {
      feed_position = changes->cursor;
      if (!state.sender.send(WorkerCommand::Reload)) return;
    }
  }
}

Result<void> start_remote_watcher(RemoteWatchState state) {
  spawn_detached([state = std::move(state)]() mutable { watch_remote_changes(std::move(state)); });
  return {};
}

}  // namespace vostal

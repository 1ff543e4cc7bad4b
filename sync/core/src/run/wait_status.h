// Waiting statuses: their notes, and when a new one is held back because it
// would repeat the last status or hide a question on the user's screen.
#pragma once

#include <optional>
#include <string>

#include "run/status.h"

namespace vostal {

// What the run loop remembers of the last status it sent itself.
struct SentStatus {
  StatusState state = StatusState::Syncing;
  std::optional<StatusWait> wait;
};

SentStatus sent_status_of(const Status& status);

// The line shown for a wait, by its `why`.
std::string wait_note(const StatusWait& wait);

// The Waiting status for a wait.
Status waiting_status(const StatusWait& wait);

// True when the Waiting status for `wait` must not be sent after `last_sent`.
bool wait_status_suppressed(const StatusWait& wait, const std::optional<SentStatus>& last_sent);

}  // namespace vostal

// Notes and suppression of Waiting statuses.
#include "run/wait_status.h"

#include <array>
#include <string_view>
#include <utility>

namespace vostal {

namespace {

bool is_power_wait(const StatusWait& wait) { return wait.why == "battery" || wait.why == "lowpower"; }

bool shows_question_or_error(StatusState state) {
  return state == StatusState::Attention || state == StatusState::SignedOut;
}

}  // namespace

SentStatus sent_status_of(const Status& status) { return {status.state, status.wait}; }

std::string wait_note(const StatusWait& wait) {
  if (wait.why == "hours")
    return "Syncs between " + std::to_string(wait.from) + ":00 and " + std::to_string(wait.to) + ":00.";
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kNotes{{
      {"manual", "Syncs when you press Sync now."},
      {"battery", "On battery power. Syncing waits until this computer is plugged in."},
      {"lowpower", "Low Power Mode is on. Syncing waits until it is off."},
      {"every", "Waiting for the next sync."},
  }};
  for (const auto& [why, note] : kNotes)
    if (wait.why == why) return std::string(note);
  return "Waiting for the next sync.";
}

Status waiting_status(const StatusWait& wait) {
  Status status = new_status(StatusState::Waiting, wait_note(wait));
  status.wait = wait;
  return status;
}

bool wait_status_suppressed(const StatusWait& wait, const std::optional<SentStatus>& last_sent) {
  if (!last_sent) return false;
  // A schedule wait does not replace a question or an error; a power wait does.
  if (shows_question_or_error(last_sent->state) && !is_power_wait(wait)) return true;
  // The same wait again (why, at, from and to all equal) tells the user nothing new.
  return last_sent->state == StatusState::Waiting && last_sent->wait && *last_sent->wait == wait;
}

}  // namespace vostal

// End-of-pass and failed-pass statuses.
#include "run/pass_status.h"

#include <algorithm>
#include <limits>
#include <string>

namespace vostal {

namespace {

// Gives "path: text".
std::string path_note(const PathNote& entry) { return entry.first + ": " + entry.second; }

Status with_note(StatusState state, std::string note, Report report) {
  Status status = new_status(state, note);
  status.report = std::move(report);
  return status;
}

}  // namespace

Status finished_pass_status(Report report) {
  // The first rule that holds wins: with held 2 and full set, the note speaks of the 2 files
  // removed from this computer, and the full drive goes unmentioned.
  if (report.held > 0) {
    std::string note =
        std::to_string(report.held) + " files were removed from this computer. Remove them from vostal too?";
    return with_note(StatusState::Attention, std::move(note), std::move(report));
  }
  if (report.held_in > 0) {
    std::string note =
        std::to_string(report.held_in) + " files were removed in vostal. Remove them from this computer too?";
    return with_note(StatusState::Attention, std::move(note), std::move(report));
  }
  if (report.full)
    return with_note(StatusState::Attention, "Your vostal is full. Some files were not sent.", std::move(report));
  if (!report.problems.empty()) {
    // Only the first problem becomes the note; the rest stay in the carried report.
    std::string note = path_note(report.problems.front());
    return with_note(StatusState::Attention, std::move(note), std::move(report));
  }
  if (!report.odd.empty()) {
    std::string note = path_note(report.odd.front());
    return with_note(StatusState::Attention, std::move(note), std::move(report));
  }
  return with_note(StatusState::UpToDate, "Up to date", std::move(report));
}

std::chrono::seconds finished_pass_timeout(const Report& report, std::chrono::seconds max_wait) {
  // again outranks problems: 3 s, not 60 s.
  if (report.again) return wait_after_again;
  if (!report.problems.empty()) return wait_after_problems;
  return max_wait;  // odd paths alone wait for a change
}

std::uint64_t every_seconds(const When& when, std::uint64_t minute_seconds) {
  // An every of 0 counts as 1 minute; e.g. 60 and 5 give 300, and a product past the uint64 range
  // gives the maximum instead.
  const std::uint64_t minutes = std::max<std::uint64_t>(when.every, 1);
  if (minute_seconds > std::numeric_limits<std::uint64_t>::max() / minutes)
    return std::numeric_limits<std::uint64_t>::max();
  return minute_seconds * minutes;
}

std::optional<StatusWait> finished_pass_wait(const When& when, std::uint64_t now_unix, std::uint64_t every) {
  // "manual" and "hours" carry no time; any other mode outside these three shows no wait.
  if (when.mode == "manual") return StatusWait{"manual", std::nullopt, when.from, when.to};
  if (when.mode == "hours") return StatusWait{"hours", std::nullopt, when.from, when.to};
  if (when.mode == "every") {
    // Saturates at the maximum instead of wrapping.
    const std::uint64_t at = now_unix > std::numeric_limits<std::uint64_t>::max() - every
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : now_unix + every;
    return StatusWait{"every", at, when.from, when.to};
  }
  return std::nullopt;
}

FailedPass failed_pass(const SyncError& error, std::chrono::seconds backoff) {
  switch (error.kind) {
    case ErrorKind::Offline:
      return {new_status(StatusState::Offline, "No connection to vostal. Trying again soon. (" + error.text + ")"),
              backoff, std::min(backoff * 2, backoff_longest)};
    case ErrorKind::SignedOut:
      // SignedOut and the other kinds keep the backoff as it is.
      return {new_status(StatusState::SignedOut, sync_error_text(error)), wait_after_signed_out, backoff};
    default:
      return {new_status(StatusState::Attention, sync_error_text(error)), wait_after_failure, backoff};
  }
}

}  // namespace vostal

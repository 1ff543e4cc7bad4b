// What a pass tells the user when it ends, and how long the worker then waits: the
// end-of-pass status of a finished pass and the status of a failed one.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "engine/report.h"
#include "ground/error.h"
#include "lib/config.h"
#include "platform/clock.h"
#include "run/status.h"

namespace vostal {

inline constexpr std::chrono::seconds backoff_first{5};
inline constexpr std::chrono::seconds backoff_longest{300};
inline constexpr std::chrono::seconds wait_after_again{3};
inline constexpr std::chrono::seconds wait_after_problems{60};
inline constexpr std::chrono::seconds wait_after_signed_out{30};
inline constexpr std::chrono::seconds wait_after_failure{60};

// State and note by the first rule that holds: held removals here, held removals in the
// drive, a full drive, problems, odd paths, else "Up to date". Carries the report.
Status finished_pass_status(Report report);

// How long the command wait after a finished pass lasts, before the schedule's say.
std::chrono::seconds finished_pass_timeout(const Report& report, std::chrono::seconds max_wait);

// The wait a finished pass shows, by the schedule's mode; `every` is the seconds until the
// next planned pass under "every" (at = now + every).
std::optional<StatusWait> finished_pass_wait(const When& when, std::uint64_t now_unix, std::uint64_t every_seconds);

// Seconds between passes under "every": schedule minutes × max(every, 1).
std::uint64_t every_seconds(const When& when, std::uint64_t minute_seconds);

struct FailedPass {
  Status status;
  std::chrono::seconds timeout;
  std::chrono::seconds backoff_after;
};

// The status, the wait and the next Offline wait of a pass that failed with `error`.
FailedPass failed_pass(const SyncError& error, std::chrono::seconds backoff);

}  // namespace vostal

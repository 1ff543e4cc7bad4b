// The two questions before a pass that is not forced: may the worker sync on
// this power state, and does the schedule allow a pass now. Plus the schedule's
// own units of time.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "lib/config.h"
#include "platform/clock.h"
#include "platform/power.h"
#include "run/status.h"

namespace vostal {

// A wait that a pass must honour instead of syncing.
struct PlannedWait {
  StatusWait wait;
  Clock::Duration duration{0};

  bool operator==(const PlannedWait&) const = default;
};

// Seconds in one schedule minute: VOSTAL_SYNC_MINUTE ("+"? digits), else 60.
std::uint64_t sync_minute();

// Whole seconds since 1970 UTC on the clock's wall time; 0 before 1970.
std::uint64_t unix_now(const Clock& clock = system_clock());

using PowerQuery = std::function<std::optional<PowerStatus>()>;

// Only while `battery` is on: VOSTAL_SYNC_BATTERY "1" says battery, any other
// value says no wait; unset, the system is asked. A failed query means no wait.
std::optional<PlannedWait> power_wait(
    const Config& config, const PowerQuery& query = [] { return system_power_status(); });

// By the schedule's mode: "manual", "every" (until `next_due`), "hours" (the window),
// anything else no wait. Local time of day comes from the clock's wall time.
std::optional<PlannedWait> schedule_wait(const Config& config, std::optional<Clock::Instant> next_due,
                                         const Clock& clock = system_clock());

}  // namespace vostal

// The local date and time of an instant, in the computer's time zone.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace vostal {

struct LocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

LocalTime local_time_of(std::int64_t unix_nanos);

// Now, as the clock says it.
inline LocalTime local_now(const Clock& clock) { return local_time_of(clock.unix_nanos()); }

}  // namespace vostal

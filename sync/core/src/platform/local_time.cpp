// Local time through localtime_r, which honours TZ.
#include "platform/local_time.h"

#include <ctime>

namespace vostal {

LocalTime local_time_of(std::int64_t unix_nanos) {
  // Division truncates toward zero, so a negative instant with a fraction steps down one more
  // second to take the floor: -1.5 s gives -1, then -2.
  std::int64_t seconds = unix_nanos / 1'000'000'000;
  if (unix_nanos < 0 && unix_nanos % 1'000'000'000 != 0) seconds -= 1;
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // On failure the defaults, 1970-01-01 00:00:00, come back.
  if (::localtime_r(&t, &parts) == nullptr) return LocalTime{};
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace vostal

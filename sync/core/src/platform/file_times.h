// Setting a file's last-write time to the nanosecond, and the drive's times as such times.
#pragma once

#include <time.h>

#include <cstdint>
#include <filesystem>

#include "ground/error.h"

namespace vostal {

// Unix nanoseconds (may lie before 1970) as the system's time value.
timespec timespec_of_unix_nanos(std::int64_t unix_nanos);

// Sets the last-write time of an open file (Unix nanoseconds, may lie before 1970);
// the last-access time is left as it is.
Result<void> set_write_time(int fd, std::int64_t unix_nanos);

// The same for a path; a symbolic link itself is changed, never what it points to.
Result<void> set_write_time(const std::filesystem::path& path, std::int64_t unix_nanos);

// A drive time (seconds since 1970, with a fraction) as a last-write time in Unix nanoseconds,
// rounded to the nearest nanosecond. Anything but a positive finite number gives 1970; a time
// beyond what a file time can hold (past 2262) is an error.
Result<std::int64_t> drive_time_nanos(double seconds);

}  // namespace vostal

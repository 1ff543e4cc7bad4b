// Setting a file's last-write time to the nanosecond.
#pragma once

#include <cstdint>
#include <filesystem>

#include "ground/error.h"

namespace vostal {

// Sets the last-write time of an open file (Unix nanoseconds, may lie before 1970);
// the last-access time is left as it is.
Result<void> set_write_time(int fd, std::int64_t unix_nanos);

// The same for a path; a symbolic link itself is changed, never what it points to.
Result<void> set_write_time(const std::filesystem::path& path, std::int64_t unix_nanos);

}  // namespace vostal

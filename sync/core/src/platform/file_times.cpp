// File times through utimensat/futimens, keeping the access time (UTIME_OMIT).
#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>

namespace vostal {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// [0] access (left alone), [1] modification.
void fill_times(struct timespec (&times)[2], std::int64_t unix_nanos) {
  // UTIME_OMIT in tv_nsec leaves the access time untouched; tv_sec is then ignored.
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = timespec_of_unix_nanos(unix_nanos);
}

}  // namespace

// Example: -1 ns gives seconds 0 and nanos -1 from truncating division, corrected to seconds -1
// and nanos 999999999.
timespec timespec_of_unix_nanos(std::int64_t unix_nanos) {
  // Floor division keeps tv_nsec in 0..999999999 for times before 1970 too.
  std::int64_t seconds = unix_nanos / kNanosPerSecond;
  std::int64_t nanos = unix_nanos % kNanosPerSecond;
  if (nanos < 0) {
    nanos += kNanosPerSecond;
    seconds -= 1;
  }
  return {static_cast<time_t>(seconds), static_cast<long>(nanos)};
}

// NaN, infinities, zero and negative values all give 0, which is 1970 itself.
Result<std::int64_t> drive_time_nanos(double seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0)) return 0;
  // Beyond this the nanosecond count no longer fits; the comparison also keeps the cast defined.
  const std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  const bool fits = seconds < static_cast<double>(largest / kNanosPerSecond + 1);
  std::int64_t total = 0;
  if (fits) {
    const double whole = std::floor(seconds);
    std::int64_t secs = static_cast<std::int64_t>(whole);
    // Rounding the fraction can reach a whole second: 1.9999999999 gives whole 1 and nanos
    // 1000000000, carried to secs 2 and nanos 0.
    std::int64_t nanos = std::llround((seconds - whole) * 1e9);
    if (nanos >= kNanosPerSecond) {
      secs += 1;
      nanos -= kNanosPerSecond;
    }
    // Seconds just under the limit still pass the check above, so the multiply and the add are
    // checked as well; an overflow in either falls through to the error.
    if (!__builtin_mul_overflow(secs, kNanosPerSecond, &total) && !__builtin_add_overflow(total, nanos, &total))
      return total;
  }
  return fail(
      SyncError::io_text("The drive's time for this file lies beyond what this computer's file times can hold."));
}

Result<void> set_write_time(int fd, std::int64_t unix_nanos) {
  struct timespec times[2];
  fill_times(times, unix_nanos);
  if (::futimens(fd, times) != 0) return fail(last_os_error());
  return {};
}

Result<void> set_write_time(const std::filesystem::path& path, std::int64_t unix_nanos) {
  struct timespec times[2];
  fill_times(times, unix_nanos);
  // AT_SYMLINK_NOFOLLOW makes a link at the path take the new time itself.
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
  return {};
}

}  // namespace vostal

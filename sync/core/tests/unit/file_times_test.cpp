// The drive's times as file times, and nanosecond times as the system's time values.
#include "platform/file_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vostal {
namespace {

TEST(DriveTimeNanos, RoundsToTheNanosecondAndRefusesWhatDoesNotFit) {
  constexpr double infinity = std::numeric_limits<double>::infinity();
  struct Case {
    double seconds;
    std::int64_t nanos;  // -1: beyond a file time
  } cases[] = {
      {-5.0, 0},
      {0.0, 0},
      {std::nan(""), 0},
      {infinity, 0},
      {-infinity, 0},
      {1.5, 1'500'000'000},
      {1.0000000759, 1'000'000'076},  // to the nearest nanosecond, not cut to 100 ns
      {1.9999999996, 2'000'000'000},  // rounding up carries into the second
      {1'700'000'000.25, 1'700'000'000'250'000'000},
      {9'223'372'036.5, 9'223'372'036'500'000'000},
      {9'223'372'037.0, -1},
      {1e12, -1},
      {1e300, -1},
  };
  for (const auto& c : cases) {
    auto nanos = drive_time_nanos(c.seconds);
    if (c.nanos < 0) {
      ASSERT_FALSE(nanos) << c.seconds;
      EXPECT_EQ(nanos.error().kind, ErrorKind::Io);
    } else {
      ASSERT_TRUE(nanos) << c.seconds;
      EXPECT_EQ(*nanos, c.nanos) << c.seconds;
    }
  }
}

TEST(TimespecOfUnixNanos, KeepsTheNanosecondsInTheirRangeBefore1970Too) {
  struct Case {
    std::int64_t nanos;
    time_t seconds;
    long rest;
  } cases[] = {
      {0, 0, 0},
      {1'500'000'000, 1, 500'000'000},
      {-1, -1, 999'999'999},
      {-1'000'000'000, -1, 0},
      {-1'500'000'000, -2, 500'000'000},
  };
  for (const auto& c : cases) {
    const timespec t = timespec_of_unix_nanos(c.nanos);
    EXPECT_EQ(t.tv_sec, c.seconds) << c.nanos;
    EXPECT_EQ(t.tv_nsec, c.rest) << c.nanos;
  }
}

}  // namespace
}  // namespace vostal

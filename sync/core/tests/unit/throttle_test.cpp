// The bandwidth throttle on virtual time: pacing, idle credit, rate changes.
#include "api/throttle.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace vostal {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Times (since the first call) at which each of `count` takes returned.
std::vector<Clock::Duration> take_times(Throttle& t, FakeClock& clock, int count, std::uint64_t n) {
  std::vector<Clock::Duration> times;
  Clock::Instant first = clock.now();
  for (int i = 0; i < count; ++i) {
    throttle_take(t, n);
    times.push_back(clock.now() - first);
  }
  return times;
}

TEST(Throttle, PacesAtItsRateAfterHalfASecondOfIdleCredit) {
  FakeClock clock;
  clock.advance(10s);
  Throttle t(1'048'576, clock);
  auto times = take_times(t, clock, 32, 65536);
  for (int k = 1; k <= 9; ++k) EXPECT_EQ(times[k - 1], 0ns) << "call " << k;
  for (int k = 10; k <= 32; ++k) {
    EXPECT_EQ(times[k - 1], (k - 1) * 62'500'000ns - 500ms) << "call " << k;
  }
  EXPECT_EQ(times[31], 1437500us);
}

TEST(Throttle, IdleSpellLendsNoMoreThanHalfASecond) {
  FakeClock clock;
  Throttle t(1000, clock);
  throttle_take(t, 1000);  // books one second from now - 500 ms
  clock.advance(1h);       // a long idle spell
  Clock::Instant before = clock.now();
  throttle_take(t, 500);  // fits within the credit
  EXPECT_EQ(clock.now(), before);
  throttle_take(t, 500);  // the credit is used up: this one waits for the slot before it
  EXPECT_EQ(clock.now() - before, 0ms);
  throttle_take(t, 1000);
  EXPECT_EQ(clock.now() - before, 500ms);
}

TEST(Throttle, ZeroRateNeverSleepsAndZeroBytesCostNothing) {
  FakeClock clock;
  Throttle unlimited(0, clock);
  Clock::Instant before = clock.now();
  for (int i = 0; i < 1000; ++i) throttle_take(unlimited, 1 << 20);
  Throttle slow(1, clock);
  for (int i = 0; i < 1000; ++i) throttle_take(slow, 0);
  EXPECT_EQ(clock.now(), before);
}

TEST(Throttle, NewRateAppliesFromTheNextReservation) {
  FakeClock clock;
  Throttle t(0, clock);
  throttle_take(t, 1 << 20);
  EXPECT_EQ(clock.now(), Clock::Instant{});
  t.set_rate(1000);
  throttle_take(t, 500);   // within the idle credit
  throttle_take(t, 1000);  // starts at the end of the first slot, now
  Clock::Instant at = clock.now();
  throttle_take(t, 1000);  // waits one second at 1000 B/s
  EXPECT_EQ(clock.now() - at, 1s);
  t.set_rate(2000);  // the booked slot stays; the next one is shorter
  at = clock.now();
  throttle_take(t, 1000);
  EXPECT_EQ(clock.now() - at, 1s);
  at = clock.now();
  throttle_take(t, 1000);
  EXPECT_EQ(clock.now() - at, 500ms);
}

TEST(Throttle, KilobytesPerSecondSaturateInsteadOfWrapping) {
  constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(rate_from_kbps(0), 0u);
  EXPECT_EQ(rate_from_kbps(1), 1024u);
  EXPECT_EQ(rate_from_kbps(largest / 1024), (largest / 1024) * 1024);
  EXPECT_EQ(rate_from_kbps(largest / 1024 + 1), largest);
  EXPECT_EQ(rate_from_kbps(largest), largest);
}

TEST(ThrottledReader, HandsOutAtMost64KiBPerReadAndPaysForEach) {
  FakeClock clock;
  Throttle up(65536, clock);
  std::string bytes(200'000, 'x');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  ThrottledReader reader(bytes, up);
  std::string got;
  std::vector<std::size_t> sizes;
  std::vector<char> buffer(100'000);
  while (std::size_t n = reader.read(buffer.data(), buffer.size())) {
    sizes.push_back(n);
    got.append(buffer.data(), n);
  }
  EXPECT_EQ(got, bytes);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
  // 200,000 bytes at 64 KiB/s, less the half second of credit: the last read
  // starts at 3 * 65536 / 65536 s - 0.5 s.
  EXPECT_EQ(clock.now() - Clock::Instant{}, 2500ms);
  reader.rewind();
  EXPECT_EQ(reader.left(), bytes.size());
  EXPECT_EQ(reader.read(buffer.data(), 10), 10u);
}

}  // namespace
}  // namespace vostal

// Real and virtual clocks.
#include "platform/clock.h"

#include <thread>

namespace vostal {

Clock::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::int64_t SystemClock::unix_nanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleep_for(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

Clock::Instant FakeClock::now() const {
  std::lock_guard lock(mu_);
  return Instant{} + elapsed_;
}

std::int64_t FakeClock::unix_nanos() const {
  std::lock_guard lock(mu_);
  return unix_start_ + elapsed_.count();
}

void FakeClock::advance(Duration d) {
  if (d <= Duration::zero()) return;
  std::lock_guard lock(mu_);
  elapsed_ += d;
}

}  // namespace vostal

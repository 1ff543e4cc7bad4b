// Real and virtual clocks.
#include "platform/clock.h"

#include <algorithm>
#include <thread>

namespace vostal {

// SystemClock hands each call to the standard steady and system clocks and to the condition
// variable's own timed wait. FakeClock keeps one elapsed duration under its own mutex, and both
// now and unix_nanos derive from it, so they move together and only forward.
Clock::Instant SystemClock::now() const { return std::chrono::steady_clock::now(); }

std::int64_t SystemClock::unix_nanos() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void SystemClock::sleep_for(Duration d) {
  if (d > Duration::zero()) std::this_thread::sleep_for(d);
}

bool SystemClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                             const std::function<bool()>& ready) {
  return cv.wait_until(lock, deadline, ready);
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

bool FakeClock::wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, Instant deadline,
                           const std::function<bool()>& ready) {
  if (ready()) return true;
  // Never blocks: an unmet condition moves time straight to the deadline, so starting at 5 s, a 2
  // s limit leaves now at 7 s, and the condition is then asked once more.
  advance_to(deadline);
  return ready();
}

void FakeClock::advance_to(Instant t) {
  std::lock_guard lock(mu_);
  // A deadline already passed leaves time where it is.
  elapsed_ = std::max(elapsed_, t - Instant{});
}

void FakeClock::advance(Duration d) {
  if (d <= Duration::zero()) return;
  std::lock_guard lock(mu_);
  elapsed_ += d;
}

}  // namespace vostal

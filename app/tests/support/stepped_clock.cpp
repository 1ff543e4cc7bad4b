// The stepped clock's sleeps and moves.
#include "support/stepped_clock.h"

#include <thread>

namespace vostal::testing {

// Reads virtual time as a default Instant plus the total the test has advanced, so it does not
// move unless advance() is called.
Clock::Instant SteppedClock::now() const {
  std::lock_guard lock(mutex_);
  return Instant{} + elapsed_;
}

std::int64_t SteppedClock::unix_nanos() const {
  std::lock_guard lock(mutex_);
  // The constructor scaled the start seconds to nanoseconds, so a clock made with 10 reads
  // 10'000'000'000 plus the elapsed ticks.
  return unix_start_ + elapsed_.count();
}

void SteppedClock::sleep_for(Duration d) {
  std::unique_lock lock(mutex_);
  const Duration wake = elapsed_ + d;
  // The wake-up goes into the multiset so wait_for_sleepers can count this thread; two sleepers
  // due at the same time each get an entry.
  auto mine = wake_ups_.insert(wake);
  // Notifies before waiting so a test blocked in wait_for_sleepers sees the new sleeper at once.
  changed_.notify_all();
  changed_.wait(lock, [&] { return elapsed_ >= wake; });
  // Erasing by iterator removes only this thread's entry, leaving another sleeper with the same
  // wake-up counted.
  wake_ups_.erase(mine);
  changed_.notify_all();
}

bool SteppedClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                              const std::function<bool()>& ready) {
  // Timed waits of queues poll in real time and end once the test has moved past the deadline.
  while (!ready()) {
    // Once the test has moved past the deadline, one last check of ready() decides the answer.
    if (now() >= deadline) return ready();
    // A real 1 ms wait lets a later advance() be seen even though advance notifies a different
    // condition variable.
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

void SteppedClock::advance(Duration d) {
  {
    std::lock_guard lock(mutex_);
    elapsed_ += d;
  }
  changed_.notify_all();
}

bool SteppedClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // A sleeper whose wake-up is already reached still counts until it erases itself, so a test that
  // advances 5s and waits for 0 sleepers waits for that thread to actually wake.
  return changed_.wait_for(
      lock, limit, [&] { return wake_ups_.size() == n && (wake_ups_.empty() || *wake_ups_.begin() > elapsed_); });
}

}  // namespace vostal::testing

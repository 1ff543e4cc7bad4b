// Virtual time that moves only when the test moves it: sleepers wait until then, so a test
// can stop a timer thread between two of its looks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

#include "platform/clock.h"

namespace vostal::testing {

class SteppedClock final : public Clock {
 public:
  explicit SteppedClock(std::int64_t unix_start_seconds) : unix_start_(unix_start_seconds * 1'000'000'000) {}

  Instant now() const override;
  std::int64_t unix_nanos() const override;
  // Blocks until the test has moved time past the wake-up.
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) override;

  void advance(Duration d);
  // Waits in real time until exactly `n` threads sleep and none of them is due to wake.
  bool wait_for_sleepers(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Duration elapsed_{0};
  std::multiset<Duration> wake_ups_;
  std::int64_t unix_start_;
};

}  // namespace vostal::testing

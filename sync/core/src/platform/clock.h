// The one clock behind every wait, schedule, throttle and settling decision,
// so tests can run on virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace vostal {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;
  using Instant = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time, for waits and pacing.
  virtual Instant now() const = 0;
  // Wall-clock time as nanoseconds since the Unix epoch.
  virtual std::int64_t unix_nanos() const = 0;
  // Blocks the calling thread for the given time (a virtual clock just advances).
  virtual void sleep_for(Duration d) = 0;
  // Waits on `cv` (with `lock` held) until `ready` holds or `deadline` passes;
  // gives `ready`'s answer at the end. Timed waits of queues go through here so
  // that a virtual clock can end them at once.
  virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                          const std::function<bool()>& ready) = 0;

  void sleep_until(Instant t) {
    auto n = now();
    if (t > n) sleep_for(t - n);
  }
  double unix_seconds() const { return static_cast<double>(unix_nanos()) / 1e9; }
};

class SystemClock final : public Clock {
 public:
  Instant now() const override;
  std::int64_t unix_nanos() const override;
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) override;
};

// The process-wide real clock.
Clock& system_clock();

// Virtual time: sleeping advances it at once. Safe across threads. A timed wait
// whose condition does not already hold moves time on to its deadline at once,
// so a test sees the time-out without waiting and always the same outcome.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::int64_t unix_start_nanos = 1'700'000'000'000'000'000) : unix_start_(unix_start_nanos) {}
  Instant now() const override;
  std::int64_t unix_nanos() const override;
  void sleep_for(Duration d) override { advance(d); }
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) override;
  void advance(Duration d);
  // Moves time on to `t` unless it is already there.
  void advance_to(Instant t);

 private:
  mutable std::mutex mu_;
  Duration elapsed_{0};
  std::int64_t unix_start_;
};

}  // namespace vostal

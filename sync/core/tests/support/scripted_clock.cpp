// Virtual time with scripted commands.
#include "support/scripted_clock.h"

#include <algorithm>
#include <utility>

namespace vostal::testing {

namespace {
// unix_nanos is this fixed start plus the elapsed virtual time, so every run of a script reads the
// same wall-clock values.
constexpr std::int64_t kUnixStart = 1'700'000'000'000'000'000;
}

Clock::Instant ScriptedClock::now() const { return Instant{} + elapsed(); }

std::int64_t ScriptedClock::unix_nanos() const { return kUnixStart + elapsed().count(); }

Clock::Duration ScriptedClock::elapsed() const {
  std::lock_guard lock(mu_);
  return elapsed_;
}

// Time only moves forward here and nothing sleeps for real. A zero or negative duration leaves the
// time as it is.
void ScriptedClock::sleep_for(Duration d) {
  std::lock_guard lock(mu_);
  if (d > Duration::zero()) elapsed_ += d;
}

void ScriptedClock::attach(Sender<WorkerCommand> sender) {
  std::lock_guard lock(mu_);
  sender_ = std::move(sender);
}

void ScriptedClock::at(Duration after, WorkerCommand command) {
  std::lock_guard lock(mu_);
  script_.emplace(after, command);
}

// Never waits in real time, and the condition variable goes unused. Each pass checks ready. It
// then either runs time on to the deadline and stops, or jumps to the earliest scripted moment and
// sends every command at that moment. Example: with commands at 2s and 5s and a deadline of 3s,
// the 2s command is sent, time moves to 3s, and ready gives the result.
bool ScriptedClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable&, Instant deadline,
                               const std::function<bool()>& ready) {
  for (;;) {
    if (ready()) return true;
    std::vector<WorkerCommand> due;
    {
      std::lock_guard own(mu_);
      const Duration until = deadline - Instant{};
      if (script_.empty() || script_.begin()->first > until) {
        // std::max keeps time from going back when the deadline or moment already lies in the
        // past.
        elapsed_ = std::max(elapsed_, until);
        break;
      }
      const Duration moment = script_.begin()->first;
      elapsed_ = std::max(elapsed_, moment);
      while (!script_.empty() && script_.begin()->first == moment) {
        due.push_back(script_.begin()->second);
        script_.erase(script_.begin());
      }
    }
    // The channel's own lock is held here; sending needs it.
    lock.unlock();
    for (WorkerCommand command : due) sender_.send(command);
    lock.lock();
  }
  return ready();
}

}  // namespace vostal::testing

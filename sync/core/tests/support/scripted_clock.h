// Virtual time with commands that arrive at set moments: a timed wait on the worker's
// channel runs time on to the next scripted moment, hands that moment's commands over,
// and only then to its deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/channel.h"
#include "platform/clock.h"
#include "run/status.h"

namespace vostal::testing {

class ScriptedClock final : public Clock {
 public:
  Instant now() const override;
  std::int64_t unix_nanos() const override;
  void sleep_for(Duration d) override;
  bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Instant deadline,
                  const std::function<bool()>& ready) override;

  // Where scripted commands go.
  void attach(Sender<WorkerCommand> sender);
  // The command arrives `after` the clock's start.
  void at(Duration after, WorkerCommand command);
  // Time since the start.
  Duration elapsed() const;

 private:
  mutable std::mutex mu_;
  Duration elapsed_{0};
  std::multimap<Duration, WorkerCommand> script_;
  Sender<WorkerCommand> sender_;
};

}  // namespace vostal::testing

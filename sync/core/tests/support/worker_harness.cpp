// The stand-in application around a sync worker.
#include "support/worker_harness.h"

#include <utility>

namespace vostal::testing {

WorkerHarness::~WorkerHarness() { stop(); }

// A thread that ended on its own is joined before a new one replaces it, because assigning to a
// joinable std::thread terminates the program. The sender is copied into slot_ for send and moved
// into the thread. Pause is queued before the body runs, so it is the first command the body
// receives.
void WorkerHarness::start(WorkerBody body, bool paused) {
  if (running()) return;
  if (thread_.joinable()) thread_.join();  // a worker that ended on its own
  auto [sender, receiver] = make_channel<WorkerCommand>(*clock_);
  if (paused) sender.send(WorkerCommand::Pause);
  {
    std::lock_guard lock(mutex_);
    slot_ = sender;
  }
  thread_ =
      std::thread([this, body = std::move(body), sender = std::move(sender), receiver = std::move(receiver)]() mutable {
        // When the body returns, the slot empties under the lock and waiters wake, so running
        // turns false and wait_until_ended returns true.
        body(std::move(sender), std::move(receiver), [this](const Status& status) { record(status); });
        std::lock_guard lock(mutex_);
        slot_.reset();
        changed_.notify_all();
      });
}

void WorkerHarness::send(WorkerCommand command) {
  std::lock_guard lock(mutex_);
  if (slot_) slot_->send(command);  // a worker that just ended loses it, as it should
}

// Stop goes through send, so a worker that has already ended is only joined.
void WorkerHarness::stop() {
  send(WorkerCommand::Stop);
  if (thread_.joinable()) thread_.join();
}

bool WorkerHarness::running() const {
  std::lock_guard lock(mutex_);
  return slot_.has_value();
}

std::vector<Status> WorkerHarness::statuses() const {
  std::lock_guard lock(mutex_);
  return statuses_;
}

// Waits on the harness's own condition variable, not on the clock. changed_ is notified on each
// recorded status and when the worker ends. Gives false on timeout.
bool WorkerHarness::wait_for_statuses(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return statuses_.size() >= count; });
}

bool WorkerHarness::wait_until_ended(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return !slot_.has_value(); });
}

// The status is cloned before the lock is taken, so the copy is made without holding up readers.
void WorkerHarness::record(const Status& status) {
  Status copy = clone_status(status);
  std::lock_guard lock(mutex_);
  statuses_.push_back(std::move(copy));
  changed_.notify_all();
}

}  // namespace vostal::testing

// Stands in for the desktop application around a sync worker: starts the
// worker thread with a fresh command channel (Pause first when asked), keeps
// the sender in a worker slot that empties when the worker ends, and records
// every status the worker hands to its sink.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/channel.h"
#include "platform/clock.h"
#include "run/status.h"

namespace vostal::testing {

// The worker thread's body: the run loop, or a stand-in for it.
using WorkerBody = std::move_only_function<void(Sender<WorkerCommand>, Receiver<WorkerCommand>, StatusSink)>;

class WorkerHarness {
 public:
  explicit WorkerHarness(Clock& clock = system_clock()) : clock_(&clock) {}
  ~WorkerHarness();
  WorkerHarness(const WorkerHarness&) = delete;
  WorkerHarness& operator=(const WorkerHarness&) = delete;

  // Starts the worker unless one runs; with `paused` the first command is Pause.
  void start(WorkerBody body, bool paused = false);
  // Sends through the worker slot; nothing happens when no worker runs.
  void send(WorkerCommand command);
  // Sends Stop and waits for the thread.
  void stop();

  bool running() const;
  std::vector<Status> statuses() const;
  // Waits in real time until at least `count` statuses were recorded.
  bool wait_for_statuses(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Waits in real time until the worker slot is empty.
  bool wait_until_ended(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void record(const Status& status);

  Clock* clock_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::optional<Sender<WorkerCommand>> slot_;
  std::vector<Status> statuses_;
  std::thread thread_;
};

}  // namespace vostal::testing

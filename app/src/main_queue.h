// A queue of tasks for the main thread: the shell drains it from its event loop, a
// test drains it from a plain thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "ports.h"

namespace vostal {

class MainTaskQueue final : public MainThread {
 public:
  // `wake` is called (from the posting thread) after each post, so the draining loop
  // knows there is work; it may be empty for a drainer that waits on the queue itself.
  explicit MainTaskQueue(std::function<void()> wake = {}) : wake_(std::move(wake)) {}

  void post(MainTask task) override;
  void run_and_wait(MainTask task) override;
  bool is_main() const override;

  // Declares the calling thread the main thread.
  void bind_to_this_thread();
  // Runs every task queued now and those they post, in order; on the main thread only.
  void drain();
  // Blocks until a task is queued or close() was called; false once closed and empty.
  bool wait_for_work();
  // No more waiting: wait_for_work returns false once the queue is empty.
  void close();

 private:
  std::function<void()> wake_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<MainTask> tasks_;
  std::thread::id main_id_;
  bool closed_ = false;
};

}  // namespace vostal

// The main thread's task queue.
#include "main_queue.h"

#include <future>
#include <utility>

namespace vostal {

void MainTaskQueue::post(MainTask task) {
  {
    std::lock_guard lock(mutex_);
    // Posts that arrive after close() are dropped without ever running.
    if (closed_) return;
    tasks_.push_back(std::move(task));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once; wake_ runs on
  // the posting thread.
  ready_.notify_all();
  if (wake_) wake_();
}

void MainTaskQueue::run_and_wait(MainTask task) {
  // Only the main thread drains the queue, so queuing from it and then waiting would never end.
  if (is_main()) {
    task();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard lock(mutex_);
    // A closed queue is never drained again; waiting would never end.
    if (closed_) return;
    // The wrapper sets the promise after the task returns, so the caller below wakes only once the
    // task has run.
    tasks_.push_back([task = std::move(task), done]() mutable {
      task();
      done->set_value();
    });
  }
  ready_.notify_all();
  if (wake_) wake_();
  finished.wait();
}

bool MainTaskQueue::is_main() const {
  std::lock_guard lock(mutex_);
  return main_id_ == std::this_thread::get_id();
}

void MainTaskQueue::bind_to_this_thread() {
  std::lock_guard lock(mutex_);
  main_id_ = std::this_thread::get_id();
}

void MainTaskQueue::drain() {
  for (;;) {
    MainTask task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      // The task leaves the queue under the lock but runs outside it, so it can post further
      // tasks, which this same loop then runs.
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

bool MainTaskQueue::wait_for_work() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return closed_ || !tasks_.empty(); });
  // Tasks still queued after close make this true, so the loop drains them before it stops.
  return !tasks_.empty();
}

void MainTaskQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

}  // namespace vostal

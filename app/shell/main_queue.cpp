// The main-thread queue over one idle source.
#include "main_queue.h"

#include <future>
#include <utility>

namespace vostal::shell {

MainQueue::MainQueue() : main_thread_(std::this_thread::get_id()) {}

MainQueue::~MainQueue() {
  std::lock_guard lock(mutex_);
  if (source_ != 0) g_source_remove(source_);
}

void MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  if (source_ == 0) source_ = g_idle_add(&MainQueue::drain, this);
}

void MainQueue::run_and_wait(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  post([&task, &done] {
    task();
    done.set_value();
  });
  finished.wait();
}

gboolean MainQueue::drain(gpointer self) {
  auto* queue = static_cast<MainQueue*>(self);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(queue->mutex_);
    batch.swap(queue->tasks_);
    // Tasks posted while this batch runs schedule the next turn, so they run after it.
    queue->source_ = 0;
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace vostal::shell

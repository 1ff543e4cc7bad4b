// Tasks for the main thread, where GTK, the tray and the web view live: a mutex-guarded queue
// drained by one idle source of the main loop.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vostal::shell {

class MainQueue {
 public:
  // The calling thread is the main thread from now on.
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues the task; it runs on the main thread after the event being handled, in the order
  // posted, never inside this call (also when called on the main thread).
  void post(std::function<void()> task);

  // Runs the task on the main thread and returns when it has run: at once when called there.
  void run_and_wait(std::function<void()> task);

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

 private:
  static gboolean drain(gpointer self);

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  guint source_ = 0;  // the idle source while one is scheduled
};

}  // namespace vostal::shell

// The application's main thread over GLib's main loop: the application's task queue,
// drained by one idle source that a post schedules when none is pending.
#pragma once

#include <glib.h>

#include <atomic>

#include "main_queue.h"
#include "ports.h"

namespace vostal::shell {

class GlibMainThread final : public MainThread {
 public:
  // The calling thread, which runs the default main context, is the main thread from now on.
  GlibMainThread();
  ~GlibMainThread() override;
  GlibMainThread(const GlibMainThread&) = delete;
  GlibMainThread& operator=(const GlibMainThread&) = delete;

  // Always deferred: the task runs from the main loop, after the event being handled.
  void post(MainTask task) override { queue_.post(std::move(task)); }
  // Inline on the main thread; elsewhere waits until the main loop has run it.
  void run_and_wait(MainTask task) override { queue_.run_and_wait(std::move(task)); }
  bool is_main() const override { return queue_.is_main(); }

  // Runs the task at once on the main thread, else posts it.
  void run_or_post(MainTask task);

 private:
  void schedule_drain();
  static gboolean drain(gpointer self);

  MainTaskQueue queue_;
  std::atomic<bool> scheduled_{false};
  std::atomic<guint> source_{0};
};

}  // namespace vostal::shell

// One idle source at a time drains the application's main-thread queue.
#include "glib_main_thread.h"

namespace vostal::shell {

GlibMainThread::GlibMainThread() : queue_([this] { schedule_drain(); }) { queue_.bind_to_this_thread(); }

GlibMainThread::~GlibMainThread() {
  queue_.close();
  if (guint source = source_.exchange(0); source != 0) g_source_remove(source);
}

void GlibMainThread::run_or_post(MainTask task) {
  if (is_main()) {
    task();
  } else {
    post(std::move(task));
  }
}

void GlibMainThread::schedule_drain() {
  if (scheduled_.exchange(true)) return;
  source_ = g_idle_add(&GlibMainThread::drain, this);
}

gboolean GlibMainThread::drain(gpointer self) {
  auto* thread = static_cast<GlibMainThread*>(self);
  // Cleared first: a post from here on schedules the next turn, so no task waits unseen.
  thread->source_ = 0;
  thread->scheduled_ = false;
  thread->queue_.drain();
  return G_SOURCE_REMOVE;
}

}  // namespace vostal::shell

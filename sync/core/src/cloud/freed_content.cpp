// The listeners of freed content, each with its thread and the files it has yet to hear of.
#include "cloud/freed_content.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/threads.h"

namespace vostal::cloud {

struct FreedContentListener::Impl {
  Handler handler;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::pair<dev_t, ino_t>> freed;  // not yet handled (mu)
  bool stopping = false;                       // (mu)
  std::thread thread;

  // The handler runs with the lock released, so note_content_freed never waits for a handler call;
  // files freed meanwhile gather into the next batch.
  void run() {
    std::unique_lock lock(mu);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !freed.empty(); });
      // Stopping wins over pending work: files still queued at stop are dropped unheard.
      if (stopping) return;
      auto batch = std::exchange(freed, {});
      lock.unlock();
      for (const auto& [dev, ino] : batch) handler(dev, ino);
      lock.lock();
    }
  }
};

namespace {

struct Listeners {
  std::mutex mu;
  std::vector<FreedContentListener::Impl*> all;
};

Listeners& listeners() {
  static auto* registered = new Listeners;  // a freeing may come during static destruction
  return *registered;
}

}  // namespace

// Takes the registry's lock, then each listener's own, in that order; a listener appends and wakes
// its thread only, so the caller never waits for a handler.
void note_content_freed(dev_t dev, ino_t ino) {
  Listeners& registered = listeners();
  std::lock_guard lock(registered.mu);
  for (FreedContentListener::Impl* listener : registered.all) {
    std::lock_guard own(listener->mu);
    listener->freed.emplace_back(dev, ino);
    listener->changed.notify_one();
  }
}

FreedContentListener::FreedContentListener(Handler handler) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  impl_->thread = spawn_joinable([impl = impl_.get()] { impl->run(); });
  Listeners& registered = listeners();
  std::lock_guard lock(registered.mu);
  registered.all.push_back(impl_.get());
}

// Leaves the registry before stopping, so no file is queued for a thread that has ended; the join
// then waits out any handler call still running.
FreedContentListener::~FreedContentListener() {
  {
    Listeners& registered = listeners();
    std::lock_guard lock(registered.mu);
    std::erase(registered.all, impl_.get());
  }
  {
    std::lock_guard lock(impl_->mu);
    impl_->stopping = true;
    impl_->changed.notify_all();
  }
  impl_->thread.join();
}

}  // namespace vostal::cloud

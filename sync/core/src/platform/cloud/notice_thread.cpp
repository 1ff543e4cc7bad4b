// The mount's notice thread: a queue and one thread that empties it.
#include "platform/cloud/notice_thread.h"

#include <utility>

#include "platform/threads.h"

namespace vostal::cloud {

// A worker thread started by the constructor runs posted notices one at a time, in the order they
// were posted. Once stop sets the flag, post drops new notices, the queue is cleared, and run
// returns after any notice already running ends.
NoticeThread::NoticeThread() : thread_(spawn_joinable([this] { run(); })) {}

NoticeThread::~NoticeThread() { stop(); }

void NoticeThread::post(std::function<void()> notice) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    notices_.push_back(std::move(notice));
  }
  wake_.notify_one();
}

void NoticeThread::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    notices_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void NoticeThread::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !notices_.empty(); });
    if (stopping_) return;
    std::function<void()> notice = std::move(notices_.front());
    notices_.pop_front();
    // Unlocked so that post is not held up by a running notice.
    lock.unlock();
    notice();
    lock.lock();
  }
}

}  // namespace vostal::cloud

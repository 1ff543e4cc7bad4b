// The mount's notice thread: a queue and one thread that empties it.
#include "cloud/notice_thread.h"

#include <sched.h>
#include <unistd.h>

#include <climits>
#include <utility>

#include "platform/threads.h"

namespace vostal::cloud {

NoticeThread::NoticeThread(int connection) : thread_(spawn_joinable([this, connection] { run(connection); })) {}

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

namespace {

// Keeps, of the descriptors the thread had, the standard ones and the connection.
void keep_only(int connection) {
  if (connection < 3 || unshare(CLONE_FILES) != 0) return;
  (void)close_range(3, static_cast<unsigned>(connection) - 1, 0);
  (void)close_range(static_cast<unsigned>(connection) + 1, UINT_MAX, 0);
}

}  // namespace

void NoticeThread::run(int connection) {
  keep_only(connection);
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !notices_.empty(); });
    if (stopping_) return;
    std::function<void()> notice = std::move(notices_.front());
    notices_.pop_front();
    lock.unlock();
    notice();
    lock.lock();
  }
}

}  // namespace vostal::cloud

// A thread of its own that sends the mount's notices to the kernel. The kernel may hold a notice
// until requests on the same folder are answered, so a request's handler never sends one itself:
// it hands it here and answers at once.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vostal::cloud {

class NoticeThread {
 public:
  NoticeThread();
  // Stops as `stop` does.
  ~NoticeThread();
  NoticeThread(const NoticeThread&) = delete;
  NoticeThread& operator=(const NoticeThread&) = delete;

  // Sends the notice on the thread, after those handed in before it.
  void post(std::function<void()> notice);
  // Drops the notices not sent yet and waits for the thread; nothing is sent after.
  void stop();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> notices_;  // guarded by mu_
  bool stopping_ = false;                      // guarded by mu_
  std::thread thread_;
};

}  // namespace vostal::cloud

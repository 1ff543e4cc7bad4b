// A thread of its own that sends the mount's notices to the kernel. The kernel may hold a notice
// until requests on the same folder are answered, so a request's handler never sends one itself:
// it hands it here and answers at once. The thread keeps a table of descriptors of its own with
// the connection's alone: were the process killed while the kernel holds a notice (its folder
// locked by a program whose request the killed threads took), the process's other descriptors
// (the session's lock among them) would go with its other threads, and the next start frees
// the folder (see clear_dead_mount).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace vostal::cloud {

class NoticeThread {
 public:
  // `connection`: the descriptor the notices are written to.
  explicit NoticeThread(int connection);
  // Stops as `stop` does.
  ~NoticeThread();
  NoticeThread(const NoticeThread&) = delete;
  NoticeThread& operator=(const NoticeThread&) = delete;

  // Sends the notice on the thread, after those handed in before it.
  void post(std::function<void()> notice);
  // Drops the notices not sent yet and waits for the thread; nothing is sent after.
  void stop();

 private:
  void run(int connection);

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> notices_;  // guarded by mu_
  bool stopping_ = false;                      // guarded by mu_
  std::thread thread_;
};

}  // namespace vostal::cloud

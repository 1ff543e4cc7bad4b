// mkfifo(3) and a watchdog writer for the reads of a test.
#include "support/fifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

namespace vostal::testing {

void make_fifo(const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path; }

bool returns_on_its_own(const std::filesystem::path& fifo, const std::function<void()>& call) {
  std::packaged_task<void()> task(call);
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  bool on_its_own = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // A reader blocked in open(2) or read(2) is let go by a writer that comes and goes.
  while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
  runner.join();
  return on_its_own;
}

}  // namespace vostal::testing

// A program that waits on the mount for a file's content gives way to a signal: it goes on (or
// ends) at once, while the download goes on for the other readers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mount_fixture.h"

namespace vostal::fuse_test {
namespace {

// Far longer than an interrupted read may take, and shorter than the fetch timeout.
constexpr auto kStall = 15s;
constexpr int kFetchTimeoutSeconds = 40;
// Generous for an answer the mount gives at once; the stall outlasts it.
constexpr auto kInterruptedWithin = 10s;

std::atomic<int> g_signals_taken{0};
void take_signal(int) { ++g_signals_taken; }

// A page of the file mapped for random access: its first touch asks the mount for that one page
// while the program waits. A read() waits instead for the kernel's read ahead, which the kernel
// never interrupts: only a signal that ends the program ends that wait.
int touch_mapped(const fs::path& file, char& first) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (page == MAP_FAILED) return errno;
  madvise(page, 4096, MADV_RANDOM);
  first = *static_cast<volatile const char*>(page);
  munmap(page, 4096);
  return 0;
}

// A thread of this test that waits on the mount for the file's content, taking SIGUSR1 as a
// program with a handler does: nothing it waits on is restarted.
class WaitingThread {
 public:
  explicit WaitingThread(std::function<int()> wait) {
    struct sigaction action {};
    action.sa_handler = take_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    thread_ = std::thread([this, wait = std::move(wait)] {
      error_ = wait();
      ended_ = true;
    });
  }
  ~WaitingThread() {
    if (thread_.joinable()) thread_.join();
  }
  void interrupt() {
    taken_before_ = g_signals_taken.load();
    pthread_kill(thread_.native_handle(), SIGUSR1);
  }
  bool signal_taken() const { return g_signals_taken.load() > taken_before_; }
  bool ended() const { return ended_; }
  int join() {
    thread_.join();
    return error_;
  }

 private:
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int taken_before_ = 0;
  int error_ = 0;
};

// A program of its own waiting for the file's content: cat, or one that touches a mapped page.
pid_t start_program(const fs::path& file, bool mapped) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    if (mapped) {
      char first = 0;
      _exit(touch_mapped(file, first));
    }
    execlp("cat", "cat", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

bool reaped(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == pid;
}

const std::vector<std::string> kFiles = {"mapped.bin",    "opened.bin",     "int-read.bin",
                                         "kill-read.bin", "int-mapped.bin", "kill-mapped.bin"};

class InterruptedReadTest : public FilesOnDemandMountTest {
 protected:
  void SetUp() override {
    FilesOnDemandMountTest::SetUp();
    if (IsSkipped()) return;
    for (const std::string& name : kFiles) drive.put_file(name, bytes);
    setenv("VOSTAL_FETCH_TIMEOUT_SECONDS", std::to_string(kFetchTimeoutSeconds).c_str(), 1);
    start();
    ASSERT_TRUE(mounted_at(root));
  }

  // The next download stalls.
  void stall_next_download() {
    drive.clear_log();
    drive.stall(fake::route::content, kStall, 1);
  }
  // Whether the waiting program's download reached the drive.
  bool download_asked() {
    return within(30s, [&] { return drive.request_count(fake::route::content) >= 1; });
  }

  // The Range of every download asked, "-" for one without.
  std::string ranges_asked() {
    std::string ranges;
    for (const auto& r : drive.requests())
      if (r.route == fake::route::content) ranges += (r.has_range ? r.range : std::string("-")) + " ";
    return ranges;
  }

  const std::string bytes = content_of(60'000, 's');
};

// A program that handles the signal it takes while it waits for the content is answered at once:
// it runs its handler (a mapped page is then asked for again), or its open fails with EINTR,
// while the download still stalls. Another program waiting on the same download gets the file's
// bytes once it comes, and the file is downloaded once.
TEST_F(InterruptedReadTest, AHandledSignalIsTakenWhileTheDownloadStalls) {
  struct Case {
    const char* what;
    const char* name;
    bool opens_for_writing;
  };
  for (const Case& c : {Case{"a mapped page", "mapped.bin", false}, Case{"an open for writing", "opened.bin", true}}) {
    SCOPED_TRACE(c.what);
    const fs::path file = root / c.name;
    stall_next_download();
    char first = 0;
    WaitingThread program([&]() -> int {
      if (!c.opens_for_writing) return touch_mapped(file, first);
      const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) return errno;
      close(fd);
      return 0;
    });
    ASSERT_TRUE(download_asked());
    std::string other_sum;
    std::atomic<bool> other_done{false};
    std::thread other([&] {
      other_sum = sh("sha256sum " + quoted(file) + " | cut -c1-64").out;
      other_done = true;
    });
    program.interrupt();
    const bool taken =
        within(kInterruptedWithin, [&] { return program.signal_taken() && (!c.opens_for_writing || program.ended()); });
    const bool other_still_waits = !other_done;
    EXPECT_TRUE(taken) << "the program waited on after the signal";
    EXPECT_TRUE(other_still_waits);
    other.join();
    const int error = program.join();
    EXPECT_EQ(other_sum, sha_of(bytes) + "\n");
    EXPECT_EQ(drive.request_count(fake::route::content), 1u)
        << "the interrupted program's download did not go on; ranges asked: " << ranges_asked();
    if (c.opens_for_writing) {
      EXPECT_EQ(error, EINTR) << std::strerror(error);
    } else {
      EXPECT_EQ(error, 0) << std::strerror(error);
      EXPECT_EQ(first, bytes[0]);
    }
  }
}

// A program ended by a signal while it waits for the content (Ctrl-C, kill -9) is gone at once,
// never held until the download ends, whether it reads or touches a mapped page.
TEST_F(InterruptedReadTest, AProgramEndedWhileItWaitsIsGoneAtOnce) {
  struct Case {
    int signal;
    bool mapped;
    const char* name;
  };
  const std::vector<Case> cases = {{SIGINT, false, "int-read.bin"},
                                   {SIGKILL, false, "kill-read.bin"},
                                   {SIGINT, true, "int-mapped.bin"},
                                   {SIGKILL, true, "kill-mapped.bin"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " " + c.name);
    stall_next_download();
    const pid_t program = start_program(root / c.name, c.mapped);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(download_asked());
    kill(program, c.signal);
    const bool gone = within(kInterruptedWithin, [&] { return reaped(program); });
    EXPECT_TRUE(gone) << "the program stayed after the signal";
    if (!gone) waitpid(program, nullptr, 0);
  }
}

}  // namespace
}  // namespace vostal::fuse_test

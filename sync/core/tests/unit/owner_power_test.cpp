// The owner's helpers: each caller gets an answer to its own call while helpers are made and
// fail, the helper opens only the file the caller means and never waits on what the name leads
// to, a helper that does not answer is ended and replaced, and a helper without power is known
// as such.
#include "cloud/owner_power.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fifo.h"
#include "support/temp_dir.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;
namespace owner = cloud::owner;
using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // only a broken pool ever waits this long
constexpr int kNotHere = 77;     // no user namespaces here: nothing to test

// Runs the checks in a child made by fork, which starts with no helper of its own; its exit code.
int in_a_fresh_pool(const std::function<int()>& checks) {
  const pid_t child = fork();
  if (child == 0) _exit(checks());
  if (child < 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct stat status_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Opens the file as the owner: true when the descriptor is of that very file.
bool opens_its_own(const fs::path& p, const struct stat& st) {
  auto opened = owner::open(p.string(), O_RDONLY, st.st_dev, st.st_ino);
  if (!opened || opened->result < 0) return false;
  const int fd = static_cast<int>(opened->result);
  struct stat got {};
  const bool same = fstat(fd, &got) == 0 && got.st_dev == st.st_dev && got.st_ino == st.st_ino;
  close(fd);
  return same;
}

class OwnerPowerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file = dir / "file.txt";
    write_file(file, "the owner's");
    st = status_of(file);
    if (!owner::available()) GTEST_SKIP() << "no user namespaces with the owner's power here";
  }

  TempDir dir;
  fs::path file;
  struct stat st {};
};

// A helper that cannot be made while another caller's is being made takes only its own place in
// the pool, and a caller that comes next gets a place of its own: every caller gets the
// descriptor of its own file, then and after.
TEST_F(OwnerPowerTest, CallersGetTheirOwnFilesWhileAHelperCannotBeMade) {
  constexpr int kCallers = 4;
  constexpr int kRounds = 5;
  std::vector<fs::path> files;
  std::vector<struct stat> stats;
  for (int i = 0; i < kCallers; ++i) {
    files.push_back(dir / ("caller-" + std::to_string(i)));
    write_file(files.back(), std::string(static_cast<std::size_t>(i + 1), 'c'));
    stats.push_back(status_of(files.back()));
  }
  const auto checks = [&] {
    if (!opens_its_own(files[0], stats[0])) return 1;
    const pid_t first = owner::helper_pid();
    // The first helper holds up the caller that takes it, so that the others make helpers. The
    // first of those fails once the second is being made, and the second is made only once a
    // caller that came after that failure is making one too.
    if (first <= 0 || kill(first, SIGSTOP) != 0) return 2;
    std::mutex mu;
    std::condition_variable cv;
    int made = 0;
    bool failed = false;
    owner::check_helper_creation_for_tests([&] {
      std::unique_lock lock(mu);
      const int mine = ++made;
      cv.notify_all();
      if (mine == 1) {
        cv.wait_for(lock, kPatience, [&] { return made >= 2; });
        failed = true;
        cv.notify_all();
        return false;
      }
      if (mine == 2) cv.wait_for(lock, kPatience, [&] { return made >= 3; });
      return true;
    });
    std::atomic<int> wrong{0};
    const auto caller = [&](int i, int times) {
      for (int n = 0; n < times; ++n) {
        if (!opens_its_own(files[static_cast<std::size_t>(i)], stats[static_cast<std::size_t>(i)])) ++wrong;
      }
    };
    std::vector<std::thread> callers;
    const auto until = [&](const std::function<bool()>& reached) {
      std::unique_lock lock(mu);
      return cv.wait_for(lock, kPatience, reached);
    };
    // Of the first two, one takes the held-up helper and the other makes one; the third comes
    // while that is being made, the fourth once it failed.
    callers.emplace_back(caller, 0, 100);
    callers.emplace_back(caller, 1, 100);
    if (!until([&] { return made >= 1; })) return 3;
    callers.emplace_back(caller, 2, 100);
    if (!until([&] { return failed; })) return 3;
    callers.emplace_back(caller, 3, 100);
    if (!until([&] { return made >= 3; })) return 3;
    kill(first, SIGCONT);
    for (auto& one : callers) one.join();
    if (wrong != 0) return 4;
    // The pool as it was left serves callers at once, each its own file.
    callers.clear();
    for (int i = 0; i < kCallers; ++i) callers.emplace_back(caller, i, 200);
    for (auto& one : callers) one.join();
    return wrong == 0 ? 0 : 5;
  };
  for (int round = 0; round < kRounds; ++round) {
    // 1 no helper, 2 it could not be held up, 3 the helpers were not made at once, 4 a caller got
    // another file or an error while a helper could not be made, 5 the same after
    EXPECT_EQ(in_a_fresh_pool(checks), 0) << "round " << round;
  }
}

// Whatever has taken the name since the caller looked, the helper opens nothing that is not the
// file it meant, and at once: a FIFO with no writer never holds it up.
TEST_F(OwnerPowerTest, OnlyTheFileMeantOpensAndNothingAtItsNameHoldsTheHelperUp) {
  const fs::path other = dir / "other.txt";
  write_file(other, "another file");
  const fs::path moved = dir / "moved.txt";
  struct Case {
    const char* name;
    std::function<void()> put_at_name;
    int flags;
  };
  const Case cases[] = {
      {"a FIFO, read", [&] { make_fifo(file); }, O_RDONLY},
      {"a FIFO, written", [&] { make_fifo(file); }, O_WRONLY},
      {"a FIFO, both", [&] { make_fifo(file); }, O_RDWR},
      {"a link to the file", [&] { ASSERT_EQ(symlink(moved.c_str(), file.c_str()), 0); }, O_RDONLY},
      {"another file", [&] { ASSERT_EQ(link(other.c_str(), file.c_str()), 0); }, O_RDONLY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file the caller looked at moves away, and something else takes its name.
    ASSERT_EQ(rename(file.c_str(), moved.c_str()), 0);
    c.put_at_name();
    // Several in a row: each would hold a helper of the few for good.
    for (int i = 0; i < 5; ++i) {
      std::optional<owner::Outcome> opened;
      EXPECT_TRUE(
          returns_on_its_own(file, [&] { opened = owner::open(file.string(), c.flags, st.st_dev, st.st_ino); }));
      ASSERT_TRUE(opened);
      EXPECT_LT(opened->result, 0);
      if (opened->result >= 0) close(static_cast<int>(opened->result));
    }
    ASSERT_EQ(unlink(file.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), file.c_str()), 0);
    EXPECT_TRUE(opens_its_own(file, st));
  }
  // O_NONBLOCK is the helper's own while it opens: the caller has it only where asked for.
  for (const int nonblock : {0, O_NONBLOCK}) {
    auto opened = owner::open(file.string(), O_RDONLY | nonblock, st.st_dev, st.st_ino);
    ASSERT_TRUE(opened);
    ASSERT_GE(opened->result, 0);
    const int fd = static_cast<int>(opened->result);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, nonblock);
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    close(fd);
  }
}

// A helper that does not answer in time is ended (and reaped), its call fails, and the next call
// gets a helper that answers.
TEST_F(OwnerPowerTest, AHelperThatDoesNotAnswerIsEndedAndReplaced) {
  const auto checks = [&] {
    if (!opens_its_own(file, st)) return 1;
    const pid_t stuck = owner::helper_pid();
    if (stuck <= 0 || kill(stuck, SIGSTOP) != 0) return 2;
    owner::set_answer_limit_for_tests(200ms);
    auto opened = owner::open(file.string(), O_RDONLY, st.st_dev, st.st_ino);
    if (!opened || opened->result >= 0 || opened->error != ETIMEDOUT) return 3;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (kill(stuck, 0) == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    if (kill(stuck, 0) == 0 || errno != ESRCH) return 4;
    owner::set_answer_limit_for_tests(kPatience);
    if (!opens_its_own(file, st)) return 5;
    const pid_t replaced = owner::helper_pid();
    return replaced > 0 && replaced != stuck ? 0 : 6;
  };
  // 1 no helper, 2 it could not be stopped, 3 the call did not fail in time, 4 the stuck helper
  // was not ended and reaped, 5 the next call failed, 6 no new helper
  EXPECT_EQ(in_a_fresh_pool(checks), 0);
}

// Where a helper's namespace gives it no capabilities, the pool knows it from trying: it is not
// available, and calls run nothing, leaving the way past the bits to the caller.
TEST_F(OwnerPowerTest, AHelperWithoutPowerIsNotAvailable) {
  const auto checks = [&] {
    owner::make_helpers_without_capabilities_for_tests(true);
    if (owner::available()) return 1;
    if (owner::open(file.string(), O_RDONLY, st.st_dev, st.st_ino)) return 2;
    return 0;
  };
  // 1 said available, 2 a call went to a helper without power
  EXPECT_EQ(in_a_fresh_pool(checks), 0);
}

}  // namespace
}  // namespace vostal::testing

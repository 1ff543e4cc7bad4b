// Standing threads: tasks one after another reuse the threads that stay, no more than the
// most run at once while the rest wait in line, a task that throws fails alone, and a child made
// by fork has threads of its own.
#include "platform/standing_threads.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vostal {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;  // only a broken pool ever waits this long

// Runs the task and waits for it to end; the kernel's id of the thread that ran it, which a
// new thread never shares with one that ended before.
pid_t run_and_wait(StandingThreads& threads) {
  std::promise<pid_t> ran;
  auto id = ran.get_future();
  threads.run([&ran] { ran.set_value(gettid()); });
  EXPECT_EQ(id.wait_for(kPatience), std::future_status::ready);
  return id.get();
}

TEST(StandingThreadsTest, TasksOneAfterAnotherRunOnTheThreadsThatStay) {
  StandingThreads threads(8, 2);
  std::set<pid_t> ran_on;
  constexpr int kTasks = 200;
  for (int i = 0; i < kTasks; ++i) ran_on.insert(run_and_wait(threads));
  // A thread per task would show about as many ids as tasks. A task handed over while the
  // thread that ran the last one is still on its way back to the line starts one more now and
  // then, the more so on a busy machine: that is allowed, not a thread per task.
  EXPECT_LT(ran_on.size(), static_cast<std::size_t>(kTasks / 10));
  // Once the line is empty, threads beyond the kept ones end.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (threads.threads() > 2u && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_LE(threads.threads(), 2u);
  EXPECT_GE(threads.threads(), 1u);
}

// Bursts of short tasks from several threads start threads that find their task taken by one
// coming back from its own; once the line is quiet, only the kept ones may stay.
TEST(StandingThreadsTest, ThreadsThatFoundTheirTaskTakenEndBeyondTheKept) {
  constexpr std::size_t kKept = 1;
  StandingThreads threads(64, kKept);
  constexpr int kHanders = 4, kTasksEach = 2000;
  std::atomic<int> ran{0};
  std::vector<std::thread> handers;
  for (int h = 0; h < kHanders; ++h) {
    handers.emplace_back([&] {
      for (int i = 0; i < kTasksEach; ++i) threads.run([&ran] { ran.fetch_add(1); });
    });
  }
  for (auto& one : handers) one.join();
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while ((ran.load() < kHanders * kTasksEach || threads.threads() > kKept) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(ran.load(), kHanders * kTasksEach);
  EXPECT_LE(threads.threads(), kKept);
}

TEST(StandingThreadsTest, TheMostRunAtOnceAndTheRestWaitInLineTold) {
  constexpr int kMost = 3;
  constexpr int kTasks = 7;
  StandingThreads threads(kMost, kMost);
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, ended = 0, in_line = 0;
  bool release = false;
  for (int i = 0; i < kTasks; ++i) {
    threads.run(
        [&] {
          std::unique_lock lock(mu);
          most = std::max(most, ++running);
          cv.notify_all();
          cv.wait_for(lock, kPatience, [&] { return release; });
          --running;
          ++ended;
          cv.notify_all();
        },
        [&] { ++in_line; });  // with the line's lock held: the task cannot have started
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return running == kMost; }));
  }
  std::this_thread::sleep_for(100ms);  // none beyond the most starts meanwhile
  std::unique_lock lock(mu);
  EXPECT_EQ(running, kMost);
  EXPECT_EQ(in_line, kTasks - kMost);
  release = true;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return ended == kTasks; }));
  EXPECT_EQ(most, kMost);
  EXPECT_LE(threads.threads(), static_cast<std::size_t>(kMost));
}

TEST(StandingThreadsTest, ThreadsEndWithTheirObjectOnceTheLineIsEmpty) {
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();
  std::promise<void> last;
  auto last_ran = last.get_future();
  {
    StandingThreads threads(2, 2);
    threads.run([open] { open.wait(); });
    threads.run([open, &last] {
      open.wait();
      last.set_value();
    });
  }  // the object goes while both tasks wait: they still run
  gate.set_value();
  EXPECT_EQ(last_ran.wait_for(kPatience), std::future_status::ready);
}

TEST(StandingThreadsTest, ATaskThatThrowsFailsAloneAndTheLineGoesOn) {
  constexpr std::size_t kMost = 2;
  StandingThreads threads(kMost, kMost);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> told;
  int ran_after = 0;
  // Thrown both with a handler to tell and without one (the text goes to standard error), more
  // often than there are threads: a thread lost to each would leave none for the tasks after.
  for (int i = 0; i < 3; ++i) {
    threads.run([] { throw std::runtime_error("the drive's answer was cut short"); }, nullptr,
                [&](const std::string& why) {
                  std::lock_guard lock(mu);
                  told.push_back(why);
                  cv.notify_all();
                });
    threads.run([] { throw 42; });
  }
  for (int i = 0; i < 10; ++i) {
    threads.run([&] {
      std::lock_guard lock(mu);
      ++ran_after;
      cv.notify_all();
    });
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return ran_after == 10 && told.size() == 3; }));
    for (const auto& why : told) EXPECT_EQ(why, "the drive's answer was cut short");
  }
  // The threads that ran the failed tasks are counted as they are: once the line is empty they
  // wait for work as kept ones, none beyond.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (threads.threads() > kMost && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_GE(threads.threads(), 1u);
  EXPECT_LE(threads.threads(), kMost);
  EXPECT_GT(run_and_wait(threads), 0);
}

TEST(StandingThreadsTest, AChildMadeByForkRunsTasksOnThreadsOfItsOwn) {
  StandingThreads threads(4, 4);
  run_and_wait(threads);  // a thread of this process waits for work now
  const pid_t pid = fork();
  if (pid == 0) {
    std::promise<void> ran;
    auto done = ran.get_future();
    threads.run([&ran] { ran.set_value(); });
    _exit(done.wait_for(10s) == std::future_status::ready ? 0 : 1);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace vostal

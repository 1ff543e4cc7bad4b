// The main thread's task queue, drained by the headless main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "main_queue.h"
#include "support/recording_ports.h"

namespace vostal {
namespace {

using testing::HeadlessMainThread;

TEST(MainQueue, PostIsDeferredAndKeepsOrder) {
  HeadlessMainThread main;
  std::vector<int> order;
  main.run([&] {
    main.post([&] { order.push_back(2); });
    main.post([&] { order.push_back(3); });
    order.push_back(1);  // the posts wait for this task to end
  });
  main.settle();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainQueue, EachPostersOrderHoldsAcrossThreads) {
  HeadlessMainThread main;
  std::vector<std::pair<int, int>> seen;  // touched on the main thread only
  std::vector<std::thread> posters;
  for (int who = 0; who < 4; ++who)
    posters.emplace_back([&, who] {
      for (int i = 0; i < 200; ++i) main.post([&seen, who, i] { seen.emplace_back(who, i); });
    });
  for (auto& t : posters) t.join();
  main.settle();
  ASSERT_EQ(seen.size(), 800u);
  std::vector<int> next(4, 0);
  for (const auto& [who, i] : seen) EXPECT_EQ(i, next[who]++);
}

TEST(MainQueue, RunAndWaitRunsOnTheMainThreadAndInlineThere) {
  HeadlessMainThread main;
  std::atomic<bool> ran_on_main{false};
  main.run_and_wait([&] { ran_on_main = main.is_main(); });
  EXPECT_TRUE(ran_on_main);
  EXPECT_FALSE(main.is_main());

  bool nested_ran = false;
  main.run([&] {
    // From the main thread itself: inline, or it would wait for itself forever.
    main.run_and_wait([&] { nested_ran = true; });
    EXPECT_TRUE(nested_ran);
  });
}

TEST(MainQueue, ClosedQueueDropsWorkInsteadOfWaiting) {
  MainTaskQueue queue;
  queue.close();
  bool ran = false;
  queue.run_and_wait([&] { ran = true; });
  queue.post([&] { ran = true; });
  queue.drain();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(queue.wait_for_work());
}

}  // namespace
}  // namespace vostal

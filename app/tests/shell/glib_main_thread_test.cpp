// The main-thread queue over GLib's main loop: posts are deferred and run in order, run_and_wait
// runs inline on the main thread and waits elsewhere.
#include "glib_main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace vostal::shell {
namespace {

bool turn_until(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    g_main_context_iteration(nullptr, FALSE);
  }
  return true;
}

TEST(GlibMainThread, PostsRunLaterInOrder) {
  GlibMainThread main_thread;
  std::string ran;
  main_thread.post([&] {
    ran += "a";
    main_thread.post([&] { ran += "c"; });  // posted while draining: after what is queued already
  });
  main_thread.post([&] { ran += "b"; });
  EXPECT_EQ(ran, "");  // never inline, not even on the main thread
  std::thread other([&] { main_thread.post([&] { ran += "d"; }); });
  other.join();
  ASSERT_TRUE(turn_until([&] { return ran.size() == 4; }));
  EXPECT_EQ(ran, "abdc");
}

TEST(GlibMainThread, RunAndWaitIsInlineOnTheMainThreadAndWaitsElsewhere) {
  GlibMainThread main_thread;
  EXPECT_TRUE(main_thread.is_main());
  bool inline_ran = false;
  main_thread.run_and_wait([&] { inline_ran = true; });
  EXPECT_TRUE(inline_ran);

  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> returned{false};
  std::thread task([&] {
    EXPECT_FALSE(main_thread.is_main());
    main_thread.run_and_wait([&] { ran_on_main = main_thread.is_main(); });
    returned = true;
  });
  ASSERT_TRUE(turn_until([&] { return returned.load(); }));
  task.join();
  EXPECT_TRUE(ran_on_main);
}

}  // namespace
}  // namespace vostal::shell

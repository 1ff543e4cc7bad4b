// The background commands: each on a thread of its own, answered once when it ends, and a
// body that throws answered with its reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <stdexcept>
#include <thread>

#include "commands/background_job.h"
#include "commands/command_table.h"
#include "support/app_fixture.h"

namespace vostal {
namespace {

// Collects replies from whatever thread each job ends on; the condition variable lets the test
// wait for a count instead of sleeping.
struct Replies {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CommandReply> got;

  Responder responder() {
    // Every responder appends to the same list, so replies land in the order the jobs end, not the
    // order they were invoked.
    return Responder([this](CommandReply r) {
      std::lock_guard lock(mutex);
      got.push_back(std::move(r));
      changed.notify_all();
    });
  }
  std::vector<CommandReply> wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    // Gives up after ten seconds and returns what came, so a missing reply fails a size or
    // equality check instead of hanging the test.
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return got.size() >= n; });
    return got;
  }
};

TEST(BackgroundJobs, RunOnTheirOwnThreadsAtOnceAndAnswerWhenTheyEnd) {
  testing::AppFixture fx;
  CommandTable table;
  // "first" waits for "second": with jobs queued behind each other both would hang.
  std::promise<void> second_ran;
  std::shared_future<void> second_done = second_ran.get_future().share();
  // Kept so "second" can tell whether it ran on the thread that invoked it.
  const auto caller = std::this_thread::get_id();
  table.add(declare_command(
      "first", CommandRun::Async, {},
      [&](App&, const std::string& text) -> CommandOutcome {
        // Bounding the wait turns a hang into a "stuck" reply that fails the equality check below.
        if (second_done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return refuse_text("stuck");
        return nlohmann::ordered_json(text);
      },
      text_arg("t")));
  table.add(declare_command("second", CommandRun::Async, {}, [&](App&) -> CommandOutcome {
    if (std::this_thread::get_id() == caller) return refuse_text("ran on the caller's thread");
    second_ran.set_value();
    return answer_null();
  }));
  table.add(declare_command("broken", CommandRun::Async, {},
                            [](App&) -> CommandOutcome { throw std::runtime_error("disk on fire"); }));

  Replies replies;
  // true means the table knows the name; the reply itself comes later through the responder, from
  // the job's thread.
  EXPECT_TRUE(invoke_command(table, *fx.app, "first", {{"t", "done"}}, replies.responder()));
  EXPECT_TRUE(invoke_command(table, *fx.app, "second", nullptr, replies.responder()));
  auto got = replies.wait_for(2);
  // Either may answer first.
  std::sort(got.begin(), got.end(), [](const CommandReply& a, const CommandReply& b) { return a.body < b.body; });
  EXPECT_EQ(got, (std::vector<CommandReply>{{true, "\"done\""}, {true, "null"}}));

  EXPECT_TRUE(invoke_command(table, *fx.app, "broken", nullptr, replies.responder()));
  got = replies.wait_for(3);
  ASSERT_EQ(got.size(), 3u);
  // A job that throws is still answered once, as a failure whose text ends with the exception's
  // message.
  EXPECT_EQ(got[2], (CommandReply{false, "the background job stopped unexpectedly: disk on fire"}));

  // A name the table lacks leaves the responder to the bridge, unanswered.
  Responder untouched = replies.responder();
  // Names are matched case-sensitively: "First" is not "first", so nothing is dispatched.
  EXPECT_FALSE(invoke_command(table, *fx.app, "First", nullptr, std::move(untouched)));
  EXPECT_FALSE(untouched.answered());
}

TEST(BackgroundJobs, ArgumentErrorsOfAJobAreAnsweredToo) {
  testing::AppFixture fx;
  CommandTable table;
  table.add(declare_command(
      "job", CommandRun::Async, {}, [](App&, bool) { return answer_null(); }, flag_arg("on")));
  Replies replies;
  // "yes" is a text, not a boolean, so the flag is refused; the body never runs, yet invoke
  // returns true and the error arrives through the responder.
  EXPECT_TRUE(invoke_command(table, *fx.app, "job", {{"on", "yes"}}, replies.responder()));
  auto got = replies.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (CommandReply{false, "invalid argument on of command job: expected true or false"}));
}

}  // namespace
}  // namespace vostal

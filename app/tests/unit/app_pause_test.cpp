// Pausing through the page's command: the stored pause, the worker's commands, the tray,
// and the timer that ends a pause with a deadline, on a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>

#include "pause/pause.h"
#include "support/app_fixture.h"
#include "support/scoped_env.h"
#include "support/stepped_clock.h"
#include "worker.h"

namespace vostal {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using testing::AppFixture;
using testing::SteppedClock;

// 2026-05-10 10:00:00 UTC.
constexpr std::int64_t kStart = 1'778'407'200;
// Short names keep the expected command lists readable.
constexpr auto P = WorkerCommand::Pause;
constexpr auto R = WorkerCommand::Resume;

// TZ is UTC, so "tomorrow" means 06:00 UTC. The clock only moves when a test advances it. Set-up,
// sign-in and a running worker come first, so every pause command reaches the worker.
class PauseTest : public ::testing::Test {
 protected:
  PauseTest() : zone_("TZ", "UTC"), clock_(std::make_shared<SteppedClock>(kStart)), fx_({.clock = clock_}) {
    // tzset makes the C time functions read the TZ value just set.
    tzset();
    fx_.set_up();
    fx_.sign_in();
    fx_.start_worker_now();
  }
  ~PauseTest() override { tzset(); }

  // Every pause in these tests must answer {true, "null"}.
  void pause(const json& args) { ASSERT_EQ(fx_.call("pause", args), (CommandReply{true, "null"})); }
  // Waits for n commands in total, then returns all of them in order of arrival.
  std::vector<WorkerCommand> commands_after(std::size_t n) {
    EXPECT_TRUE(fx_.worker.wait_for_all_commands(n));
    return fx_.worker.commands();
  }

  // The fields are declared in this order because clock_ must exist before fx_ is built from it.
  testing::ScopedEnv zone_;
  std::shared_ptr<SteppedClock> clock_;
  AppFixture fx_;
};

TEST_F(PauseTest, AnHourThenTomorrowLeavesOnlyTheSecondTimerToResume) {
  pause({{"on", true}, {"how", "hour"}});
  EXPECT_EQ(fx_.app->shared.pause_until.get(), kStart + 3600);
  pause({{"on", true}, {"how", "tomorrow"}});
  // kStart is 10:00 UTC, so the next 06:00 is 20 hours later: kStart + 72000.
  const std::int64_t six_tomorrow = kStart + 20 * 3600;  // 2026-05-11 06:00 UTC
  EXPECT_EQ(fx_.app->shared.pause_until.get(), six_tomorrow);
  // One timer per deadline: the hour's and tomorrow's.
  ASSERT_TRUE(clock_->wait_for_sleepers(2));

  // At their first look the hour's timer finds another deadline and ends.
  clock_->advance(seconds(20));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // Past the hour nothing resumes.
  clock_->advance(seconds(3600));
  // The clock is now at kStart + 3620, past the hour. Tomorrow's timer still sleeps and the pause
  // holds.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_TRUE(fx_.app->shared.paused.get());

  // The clock is now at 20 + 3600 + 72000 seconds past kStart, beyond six_tomorrow. Only this
  // timer resumes, giving P, P, R.
  clock_->advance(seconds(six_tomorrow - kStart));
  ASSERT_TRUE(clock_->wait_for_sleepers(0));
  EXPECT_EQ(commands_after(3), (std::vector{P, P, R}));
  EXPECT_FALSE(fx_.app->shared.paused.get());
  EXPECT_EQ(fx_.app->shared.pause_until.get(), std::nullopt);
}

// A resume clears pause_until. The hour's timer, woken 4000 s later, sends no second Resume: the
// list stays P, R.
TEST_F(PauseTest, AResumeLetsTheTimerEndSilently) {
  pause({{"on", true}, {"how", "hour"}});
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  pause({{"on", false}, {"how", "hour"}});
  EXPECT_EQ(fx_.app->shared.pause_until.get(), std::nullopt);
  clock_->advance(seconds(4000));
  ASSERT_TRUE(clock_->wait_for_sleepers(0));
  fx_.shell.main->settle();
  EXPECT_EQ(commands_after(2), (std::vector{P, R}));
  EXPECT_FALSE(fx_.app->shared.paused.get());
}

// Even with nothing paused, a resume rebuilds the tray once and sends R.
TEST_F(PauseTest, ResumingWhileNotPausedStillRebuildsAndSendsResume) {
  pause({{"on", false}});
  fx_.shell.main->settle();
  EXPECT_EQ(fx_.shell.log->count("tray.set_menu"), 1u);
  EXPECT_EQ(commands_after(1), std::vector{R});
}

// A missing "how", a null one, "always", an unknown word and a wrong-case "Hour" each pause with
// no deadline and start no timer.
TEST_F(PauseTest, WithoutAKnownChoiceThePauseHasNoEnd) {
  const json hows[] = {json::object(), {{"how", nullptr}}, {{"how", "always"}}, {{"how", "x"}}, {{"how", "Hour"}}};
  for (const json& how : hows) {
    json args = how;
    args["on"] = true;
    pause(args);
    EXPECT_TRUE(fx_.app->shared.paused.get()) << args.dump();
    EXPECT_EQ(fx_.app->shared.pause_until.get(), std::nullopt) << args.dump();
  }
  EXPECT_TRUE(clock_->wait_for_sleepers(0));
  fx_.shell.main->settle();
  EXPECT_EQ(fx_.shell.tray->menu().has_value(), true);
  // One Pause per call, even while already paused.
  EXPECT_EQ(commands_after(5), (std::vector{P, P, P, P, P}));
}

// The pause is stored while no worker runs. sync_now then starts the worker with Pause first, and
// a Pause follows its forced pass.
TEST(Pause, AWorkerStartedWhilePausedBeginsPaused) {
  AppFixture fx;
  fx.set_up();
  fx.sign_in();
  ASSERT_EQ(fx.call("pause", {{"on", true}}), (CommandReply{true, "null"}));
  EXPECT_FALSE(worker_running(*fx.app));
  ASSERT_EQ(fx.call("sync_now"), (CommandReply{true, "null"}));
  ASSERT_TRUE(fx.worker.wait_for_all_commands(3));
  // Started paused, one forced pass, then paused again.
  EXPECT_EQ(fx.worker.commands(), (std::vector{P, WorkerCommand::SyncNow, P}));
}

}  // namespace
}  // namespace vostal

// Starting, commanding and stopping the sync worker over real state folders, with a
// scripted body in place of the run loop.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/session.h"
#include "support/app_fixture.h"
#include "worker.h"

namespace vostal {
namespace {

using testing::AppTest;
using testing::wait_until_no_worker;
using Cmd = WorkerCommand;

class WorkerControl : public AppTest {
 protected:
  // A running worker that will not end at its Stop until released, like one in the middle
  // of a long transfer.
  void start_worker_held_at_stop() {
    set_up_signed_in();
    start_worker(*app);
    ASSERT_TRUE(worker.wait_for_starts(1));
    worker.hold_stop();
  }
};

// The second start finds the running worker and adds nothing: `starts` stays 1 and the single
// Reload arrives on channel 0. No status event reaches the shell from starting alone.
TEST_F(WorkerControl, TwoStartsMakeOneWorkerWithOneChannel) {
  set_up_signed_in();
  start_worker(*app);
  start_worker(*app);
  ASSERT_TRUE(worker.wait_for_starts(1));
  send_worker_command(*app, Cmd::Reload);
  // The first argument picks the worker by the order it started (0 is the first); the second is
  // how many commands to wait for.
  ASSERT_TRUE(worker.wait_for_commands(0, 1));
  EXPECT_EQ(worker.starts(), 1u);
  EXPECT_EQ(worker.commands(0), std::vector<Cmd>{Cmd::Reload});
  EXPECT_TRUE(shell.events->payloads("status").empty());
}

// Nothing is set up before the start, so there is no config: the start returns without a worker,
// leaves no log calls and sets no status.
TEST_F(WorkerControl, NoConfigMeansNoWorkerAndNoStatus) {
  start_worker(*app);
  EXPECT_FALSE(worker_running(*app));
  EXPECT_EQ(worker.starts(), 0u);
  EXPECT_TRUE(shell.log->calls().empty());
  EXPECT_FALSE(app->shared.status.get().has_value());
}

// The folder is set up but nobody is signed in: the start shows a SignedOut status with null
// `report` and `wait` to the shell, the tray and the alert, and starts no worker.
TEST_F(WorkerControl, NoSignInShowsSignedOutAndRunsNoWorker) {
  set_up();
  start_worker(*app);
  EXPECT_FALSE(worker_running(*app));
  EXPECT_EQ(worker.starts(), 0u);
  EXPECT_EQ(shell.events->payloads("status"),
            std::vector<std::string>{R"({"state":"SignedOut","note":"This computer is signed out of vostal. )"
                                     R"(Sign in again.","report":null,"wait":null})"});
  EXPECT_EQ(app->shared.alert.get(), "a_out");
  EXPECT_EQ(app->shared.tray_text.get(), "Signed out");
}

// `other` holds a session on the same stored state until the test ends. That keeps the folder
// taken, so the start shows Attention with no report and the `a_stop` alert.
TEST_F(WorkerControl, FolderHeldByAnotherSessionShowsAttention) {
  set_up_signed_in();
  auto other = open_session(stored(), system_file_system(), system_clock());
  ASSERT_TRUE(other);
  start_worker(*app);
  EXPECT_FALSE(worker_running(*app));
  const auto shown = app->shared.status.get();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->state, StatusState::Attention);
  EXPECT_EQ(shown->note, "vostal sync is already running for this folder.");
  EXPECT_FALSE(shown->report);
  EXPECT_EQ(app->shared.alert.get(), "a_stop");
}

// Pause is queued at the start because `paused` is already set, so it comes ahead of the SyncNow
// sent afterwards.
TEST_F(WorkerControl, StartWhilePausedQueuesPauseAheadOfTheCallersCommand) {
  set_up_signed_in();
  app->shared.paused.set(true);
  start_worker(*app);
  send_worker_command(*app, Cmd::SyncNow);
  ASSERT_TRUE(worker.wait_for_commands(0, 2));
  EXPECT_EQ(worker.commands(0), (std::vector<Cmd>{Cmd::Pause, Cmd::SyncNow}));
}

// `paused` is read and Pause queued while the start still holds `worker`: nothing another
// thread sends (a resume's Resume) can come between the new channel and its Pause.
TEST_F(WorkerControl, NothingIsSentBetweenAPausedStartAndItsPause) {
  set_up_signed_in();
  app->shared.paused.set(true);
  // Holding the lock on `paused` keeps the start waiting while it holds `worker`. It sits in an
  // optional so that `reset()` can release it before the threads are joined.
  std::optional<Locked<bool>> gate(app->shared.paused.lock());
  std::thread starter([&] { start_worker(*app); });
  // The start stores the folder's throttles under `worker` just before it reads `paused`: from
  // then on it holds `worker` and waits at the gate.
  ASSERT_TRUE(testing::eventually([&] { return app->shared.throttles.get().has_value(); }));
  std::atomic<bool> sent{false};
  std::thread other([&] {
    send_worker_command(*app, Cmd::Resume);
    sent = true;
  });
  // `sent` is read at once, without waiting. While the start still holds `worker`, the Resume send
  // cannot have finished.
  EXPECT_FALSE(sent) << "the send waits for the start to finish";
  // Releasing the gate lets the start read `paused` as true and queue Pause before it lets go of
  // `worker`. Only then can the Resume get through, which gives the order Pause, Resume.
  gate.reset();
  starter.join();
  other.join();
  ASSERT_TRUE(worker.wait_for_commands(0, 2));
  EXPECT_EQ(worker.commands(0), (std::vector<Cmd>{Cmd::Pause, Cmd::Resume}));
}

// The first SyncNow goes out alone. Once `paused` is set, each SyncNow is followed by a Pause,
// which makes three commands.
TEST_F(WorkerControl, SyncNowWhilePausedIsFollowedByPause) {
  set_up_signed_in();
  start_worker(*app);
  send_sync_now(*app);
  app->shared.paused.set(true);
  send_sync_now(*app);
  ASSERT_TRUE(worker.wait_for_commands(0, 3));
  EXPECT_EQ(worker.commands(0), (std::vector<Cmd>{Cmd::SyncNow, Cmd::SyncNow, Cmd::Pause}));
}

// Commands sent while no worker runs are not kept for a later one: the worker started afterwards
// receives only the Resume.
TEST_F(WorkerControl, CommandsWithoutWorkerAreDropped) {
  set_up_signed_in();
  send_worker_command(*app, Cmd::Reload);
  send_sync_now(*app);
  start_worker(*app);
  send_worker_command(*app, Cmd::Resume);
  ASSERT_TRUE(worker.wait_for_commands(0, 1));
  EXPECT_EQ(worker.commands(0), std::vector<Cmd>{Cmd::Resume});
}

// Stopping with no worker succeeds on the first look, so the fixture's clock has not moved.
TEST_F(WorkerControl, StopWithoutWorkerReturnsAtItsFirstLook) {
  const auto before = app->clock().now();
  EXPECT_TRUE(stop_worker(*app));
  EXPECT_EQ(app->clock().now(), before);
}

// On real time: the worker ends well within stop_worker's five seconds.
TEST(WorkerControlRealTime, StopEndsTheWorkerAndALaterStartMakesAFreshOne) {
  testing::AppFixture fx({.clock = testing::system_clock_port()});
  auto app = fx.app;
  testing::ScriptedWorker& worker = fx.worker;
  Config config = fx.set_up();
  fx.sign_in();

  start_worker(*app);
  ASSERT_TRUE(worker.wait_for_starts(1));
  // The first start's throttles are kept so they can be compared with those of the fresh worker.
  const auto first_throttles = app->shared.throttles.get();
  ASSERT_TRUE(first_throttles);
  EXPECT_TRUE(stop_worker(*app));
  EXPECT_FALSE(worker_running(*app));
  EXPECT_EQ(worker.commands(0), std::vector<Cmd>{Cmd::Stop});

  // The new start reads the saved config again. 10 kbps becomes a rate of 10 × 1024 = 10240, both
  // in the shared throttles and in the second session's rates (index 1).
  config.up_kbps = 10;
  ASSERT_TRUE(save_config(config));
  start_worker(*app);
  ASSERT_TRUE(worker.wait_for_starts(2));
  const auto second_throttles = app->shared.throttles.get();
  ASSERT_TRUE(second_throttles);
  // A different `up` shows that the second start made new throttles rather than reusing the first
  // ones.
  EXPECT_NE(second_throttles->up, first_throttles->up);
  EXPECT_EQ(second_throttles->up->rate.load(), 10u * 1024u);
  EXPECT_EQ(worker.session_rates()[1].first, 10u * 1024u);
  EXPECT_TRUE(stop_worker(*app));
}

// The held worker never ends, so `stop_worker` gives up and reports false. Fifty looks spread over
// 5000 ms of the test clock put 100 ms between looks.
TEST_F(WorkerControl, StuckWorkerIsReportedNotEndedAfterFiftyLooks) {
  ASSERT_NO_FATAL_FAILURE(start_worker_held_at_stop());
  const auto before = app->clock().now();
  EXPECT_FALSE(stop_worker(*app));
  EXPECT_EQ(app->clock().now() - before, std::chrono::milliseconds(5000));
  EXPECT_TRUE(worker_running(*app));
  // Only after its Stop is released does the worker end and its slot empty.
  worker.release_stop();
  EXPECT_TRUE(wait_until_no_worker(*app));
}

// Two starts during the stuck stop still give a single fresh worker, and only once the old one
// ends. Commands then go to the fresh worker (index 1).
TEST_F(WorkerControl, StartDuringAStuckStopStartsAFreshWorkerOnceTheOldOneEnds) {
  ASSERT_NO_FATAL_FAILURE(start_worker_held_at_stop());
  EXPECT_FALSE(stop_worker(*app));
  start_worker(*app);
  start_worker(*app);
  EXPECT_EQ(worker.starts(), 1u);
  worker.release_stop();
  ASSERT_TRUE(worker.wait_for_starts(2));
  EXPECT_TRUE(worker_running(*app));
  send_worker_command(*app, Cmd::Reload);
  ASSERT_TRUE(worker.wait_for_commands(1, 1));
  EXPECT_EQ(worker.commands(1), std::vector<Cmd>{Cmd::Reload});
  EXPECT_EQ(worker.starts(), 2u);
}

// A stop that comes after a pending start request cancels it: the old worker ends and no second
// start follows.
TEST_F(WorkerControl, AStopAfterTheStartRequestOvertakesIt) {
  ASSERT_NO_FATAL_FAILURE(start_worker_held_at_stop());
  EXPECT_FALSE(stop_worker(*app));
  start_worker(*app);
  EXPECT_FALSE(stop_worker(*app));
  worker.release_stop();
  EXPECT_TRUE(wait_until_no_worker(*app));
  ASSERT_TRUE(worker.wait_for_ended(1));
  // A fresh worker would start on the ending worker's thread right after its slot empties.
  EXPECT_FALSE(worker.wait_for_starts(2, std::chrono::milliseconds(200)));
}

// The scripted worker reports Attention and then ends by itself. Its slot empties, the alert
// becomes `a_stop`, and a later start succeeds.
TEST_F(WorkerControl, WorkerEndingOnItsOwnEmptiesItsSlot) {
  set_up_signed_in();
  worker.end_next_on_its_own();
  worker.report_first(new_status(StatusState::Attention, "The folder watcher could not start."));
  start_worker(*app);
  ASSERT_TRUE(wait_until_no_worker(*app));
  EXPECT_EQ(app->shared.alert.get(), "a_stop");
  start_worker(*app);
  ASSERT_TRUE(worker.wait_for_starts(2));
  EXPECT_TRUE(worker_running(*app));
}

// A status the worker reports reaches the shared status and the tray text once the shell has
// logged one event.
TEST_F(WorkerControl, StatusesOfTheWorkerReachTheDisplay) {
  set_up_signed_in();
  worker.report_first(new_status(StatusState::UpToDate, "Up to date"));
  start_worker(*app);
  ASSERT_TRUE(shell.log->wait_for("event", 1));
  const auto shown = app->shared.status.get();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->state, StatusState::UpToDate);
  EXPECT_EQ(app->shared.tray_text.get(), "Up to date");
}

}  // namespace
}  // namespace vostal

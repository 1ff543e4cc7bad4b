// The stand-in application: Pause queued before the worker starts, statuses
// copied as they come, and commands to an ended worker lost without harm.
#include "support/worker_harness.h"

#include <gtest/gtest.h>

#include <string>

namespace vostal {
namespace {

using testing::WorkerHarness;

// Tells every command it reads as a status; ends on Stop or when no sender is left.
void echo_worker(Sender<WorkerCommand>, Receiver<WorkerCommand> commands, StatusSink sink) {
  while (auto command = commands.recv()) {
    sink(new_status(StatusState::Syncing, std::to_string(static_cast<int>(*command))));
    if (*command == WorkerCommand::Stop) return;
  }
}

std::vector<std::string> notes(const std::vector<Status>& statuses) {
  std::vector<std::string> out;
  for (const auto& s : statuses) out.push_back(s.note);
  return out;
}

TEST(WorkerHarness, PausedStartQueuesPauseFirst) {
  WorkerHarness app;
  app.start(echo_worker, /*paused=*/true);
  app.send(WorkerCommand::Resume);
  app.stop();
  EXPECT_EQ(notes(app.statuses()), (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_FALSE(app.running());
}

TEST(WorkerHarness, CommandsToAnEndedWorkerAreLostAndANewStartHasANewChannel) {
  WorkerHarness app;
  app.start(echo_worker);
  app.send(WorkerCommand::Stop);
  ASSERT_TRUE(app.wait_until_ended());
  app.send(WorkerCommand::SyncNow);  // nobody listens; nothing happens
  app.start(echo_worker);
  app.send(WorkerCommand::Reload);
  app.stop();
  EXPECT_EQ(notes(app.statuses()), (std::vector<std::string>{"5", "1", "5"}));
}

TEST(WorkerHarness, SinkKeepsCopiesOfWhatTheWorkerReleases) {
  WorkerHarness app;
  app.start([](Sender<WorkerCommand>, Receiver<WorkerCommand> commands, StatusSink sink) {
    Status status = new_status(StatusState::Waiting, "Syncs when you press Sync now.");
    status.wait = StatusWait{"manual", std::nullopt, 1, 6};
    sink(status);
    status.note.clear();
    status.wait.reset();
    commands.recv();
  });
  ASSERT_TRUE(app.wait_for_statuses(1));
  app.stop();
  const auto statuses = app.statuses();
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].note, "Syncs when you press Sync now.");
  EXPECT_EQ(statuses[0].wait, (StatusWait{"manual", std::nullopt, 1, 6}));
}

}  // namespace
}  // namespace vostal

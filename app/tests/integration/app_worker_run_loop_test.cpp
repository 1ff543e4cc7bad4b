// The application's worker with the real run loop against the fake drive, in real time:
// "Sync now" while paused runs one pass and leaves the worker paused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "fake_drive/fake_drive.h"
#include "support/app_fixture.h"
#include "support/signed_in_drive.h"
#include "worker.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
namespace fs = std::filesystem;

// Each test gets a config that points at the fake drive with system trash and on-demand files off,
// tokens issued by the drive under "desk", and an app built from the saved state; TearDown stops
// the worker before the app is dropped.
class WorkerWithRunLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive.start());
    Config config = testing::app_config(state.path(), root.path());
    config.server = drive.server_url();
    config.account = drive.account_url();
    config.system_trash = false;
    config.on_demand = false;
    ASSERT_TRUE(save_config(config));
    ASSERT_TRUE(testing::save_issued_tokens(drive, state.path(), "desk"));
    app = make_app(state.path(), "en", shell.ports());  // the run loop is the worker's body
  }

  void TearDown() override {
    EXPECT_TRUE(stop_worker(*app));
    app.reset();
  }

  // Rebuilds each emitted "status" payload as a Status: it starts as Syncing with the payload's
  // note, and the state is replaced by whichever listed state has the same name, so an unknown
  // name reads back as Syncing.
  std::vector<Status> statuses() const {
    std::vector<Status> out;
    for (const std::string& payload : shell.events->payloads("status")) {
      const auto json = nlohmann::json::parse(payload);
      Status status = new_status(StatusState::Syncing, json["note"].get<std::string>());
      const std::string state = json["state"];
      for (auto s : {StatusState::Syncing, StatusState::UpToDate, StatusState::Offline, StatusState::Paused,
                     StatusState::SignedOut, StatusState::Attention, StatusState::Waiting})
        if (status_state_name(s) == state) status.state = s;
      out.push_back(status);
    }
    return out;
  }

  std::size_t count_paused() const {
    std::size_t n = 0;
    for (const Status& s : statuses()) n += s.state == StatusState::Paused ? 1 : 0;
    return n;
  }

  fake::FakeDrive drive;
  testing::TempDir state;
  testing::TempDir root;
  // The no-op deleter lets the shared pointer hand out the process-wide system clock without ever
  // deleting it.
  testing::FakeShell shell{std::shared_ptr<Clock>(&system_clock(), [](Clock*) {})};
  std::shared_ptr<App> app;
};

TEST_F(WorkerWithRunLoop, SyncNowWhilePausedRunsOnePassThenStaysPaused) {
  app->shared.paused.set(true);
  start_worker(*app);
  // Paused is set before the worker starts, so its first and only status is Paused: no pass ran
  // first.
  ASSERT_TRUE(eventually([&] { return count_paused() == 1; }));
  EXPECT_EQ(statuses().size(), 1u) << "no pass ran behind the pause";

  drive.put_file("from-drive.txt", "made elsewhere");
  send_sync_now(*app);
  // A second Paused status marks the end of the pass that "Sync now" ran, after which the worker
  // returns to Paused and the drive's file has been fetched.
  ASSERT_TRUE(eventually([&] { return count_paused() == 2; }));
  EXPECT_EQ(testing::read_file(root / "from-drive.txt"), "made elsewhere");
  const std::vector<Status> after_pass = statuses();
  EXPECT_EQ(after_pass.back().state, StatusState::Paused);
  EXPECT_EQ(app->shared.status.get()->state, StatusState::Paused);

  // A change seen while paused wakes no pass: the commands are read in order, so Stop
  // comes after the LocalChange was handled.
  testing::write_file(root / "made-here.txt", "local");
  send_worker_command(*app, WorkerCommand::LocalChange);
  EXPECT_TRUE(stop_worker(*app));
  const std::vector<Status> at_end = statuses();
  ASSERT_GE(at_end.size(), after_pass.size());
  // Every status emitted after that pass must be something other than Syncing, showing that the
  // LocalChange did not start a pass.
  for (std::size_t i = after_pass.size(); i < at_end.size(); ++i)
    EXPECT_NE(at_end[i].state, StatusState::Syncing) << at_end[i].note;
  // The local file was therefore never sent to the drive.
  EXPECT_FALSE(drive.file_bytes("made-here.txt"));
}

}  // namespace
}  // namespace vostal

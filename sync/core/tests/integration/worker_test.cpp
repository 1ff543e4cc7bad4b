// A sync worker on its own thread in real time against the fake drive: local files go out
// on the folder watcher's word, the drive's changes come in on the long poll, Pause holds
// syncing until Resume, and Stop ends the worker promptly.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "engine/session.h"
#include "run/run_loop.h"
#include "support/loop_fixture.h"
#include "support/worker_harness.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Polls until the condition holds or the limit passes; gives the last answer.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

class WorkerTest : public testing::LoopFixture {
 protected:
  void SetUp() override {
    LoopFixture::SetUp();
    options = RunOptions{};  // the real clock, inotify and the remote watcher
    options.power_query = [] { return std::optional<PowerStatus>(PowerStatus{}); };
  }

  void start(bool paused = false) {
    auto session = open_session(config, system_file_system(), system_clock());
    ASSERT_TRUE(session) << sync_error_text(session.error());
    harness.start(
        [session = std::move(*session), opts = options](Sender<WorkerCommand> tx, Receiver<WorkerCommand> rx,
                                                        StatusSink sink) mutable {
          run_loop(std::move(session), std::move(tx), std::move(rx), std::move(sink), std::move(opts));
        },
        paused);
  }

  std::size_t seen_count(const std::string& note) const {
    std::size_t n = 0;
    for (const Status& s : harness.statuses()) n += s.note == note ? 1 : 0;
    return n;
  }

  bool local_has(const std::string& name, const std::string& content) const {
    std::error_code ec;
    return fs::is_regular_file(config.root / name, ec) && read_file(config.root / name) == content;
  }

  testing::WorkerHarness harness;
};

TEST_F(WorkerTest, SyncsLocalAndDriveChangesOnItsOwnAndStopsPromptly) {
  start();
  ASSERT_TRUE(eventually([&] { return seen_count("Up to date") >= 1; }));

  write_file(config.root / "local.txt", "made here");
  EXPECT_TRUE(eventually([&] { return drive.file_bytes("local.txt") == std::optional<std::string>("made here"); }))
      << "the folder watcher woke the worker";

  drive.put_file("remote.txt", "made elsewhere");
  EXPECT_TRUE(eventually([&] { return local_has("remote.txt", "made elsewhere"); })) << "the long poll woke the worker";

  const auto asked = std::chrono::steady_clock::now();
  harness.send(WorkerCommand::Stop);
  EXPECT_TRUE(harness.wait_until_ended(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  harness.stop();
}

TEST_F(WorkerTest, PauseHoldsSyncingUntilResume) {
  start(/*paused=*/true);
  // The Pause queued ahead of the worker holds it before any pass.
  ASSERT_TRUE(eventually([&] { return seen_count("Paused") == 1; }));
  const std::size_t passes = seen_count("Looking for changes");
  EXPECT_EQ(passes, 0u);
  write_file(config.root / "held.txt", "wait for it");
  drive.put_file("also.txt", "later");
  // Both watchers speak while paused; neither starts a pass. A short look suffices here:
  // a pass would start within a second of either change.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(seen_count("Looking for changes"), passes);
  EXPECT_FALSE(drive.file("held.txt"));

  harness.send(WorkerCommand::Resume);
  EXPECT_TRUE(eventually([&] { return drive.file_bytes("held.txt") == std::optional<std::string>("wait for it"); }));
  EXPECT_TRUE(eventually([&] { return local_has("also.txt", "later"); }));

  harness.send(WorkerCommand::Pause);
  EXPECT_TRUE(eventually([&] { return seen_count("Paused") == 2; }));
  harness.send(WorkerCommand::Stop);
  EXPECT_TRUE(harness.wait_until_ended(5s));
  harness.stop();
}

}  // namespace
}  // namespace vostal

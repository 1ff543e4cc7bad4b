// The remote-change watcher against the fake drive: long polls from the right
// cursor, one Reload per answer with events, naps on virtual time, and its end.
#include "run/remote_watcher.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "api/drive.h"
#include "fake_drive/fake_drive.h"
#include "support/temp_dir.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

constexpr auto kLimit = 20s;  // real time, only ever reached when something is wrong

// The watcher thread gets a sender, the API client, a shared stop flag, a shared cursor cell (-1
// while none is published) and the fake clock. Tests then publish a cursor, make changes on the
// fake drive, and read the Reload commands and the logged change requests.
class RemoteWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(drive_.start());
    Config config;
    config.root = dir_ / "Sync";
    config.server = drive_.tokenless_url();
    config.account = drive_.account_url();
    config.state_folder = dir_ / "app";
    auto api = make_api_client(config);
    ASSERT_TRUE(api) << sync_error_text(api.error());
    api_ = std::move(*api);
    // One answered request first: a drive stopped before it ever served can hang in its stop.
    ASSERT_TRUE(fetch_changes(api_, drive_.cursor(), 0));
    // Clears the log so the warm-up request is not counted by request_count or asked_cursors.
    drive_.clear_log();
  }

  // Ends and joins a watcher a test left running.
  void TearDown() override { finish(); }

  void start(std::int64_t published) {
    // Stored before the thread starts, so the watcher reads this cursor from its very first look.
    cursor_cell_->store(published);
    RemoteWatchState state{sender_, api_, stop_flag_, cursor_cell_, &clock_};
    // The state, with its copy of the sender, moves into the thread.
    thread_ = std::thread(watch_remote_changes, std::move(state));
  }

  // Sets the stop flag and wakes a poll in progress with one more change.
  void finish() {
    if (!thread_.joinable()) return;
    stop_flag_->store(true);
    // Each wake gets a new file name from wakes_, so each call makes a distinct change. That
    // change also yields one more Reload on the channel.
    drive_.put_file("wake/" + std::to_string(wakes_++), "w");
    thread_.join();
  }

  // A timeout after kLimit of real time gives no Reload, so this returns false instead of hanging.
  bool next_is_reload() { return receiver_.recv_for(kLimit).value == WorkerCommand::Reload; }

  // The cursors the watcher asked from, in order.
  std::vector<std::string> asked_cursors() const {
    std::vector<std::string> cursors;
    for (const auto& request : drive_.requests()) {
      if (request.route != fake::route::changes) continue;
      const auto at = request.target.find("cursor=");
      // Takes the text between "cursor=" (7 characters) and the next '&', or to the end if there
      // is none: ".../changes?cursor=42&wait=50" gives "42".
      cursors.push_back(request.target.substr(at + 7, request.target.find('&', at) - at - 7));
      EXPECT_NE(request.target.find("wait=50"), std::string::npos) << request.target;
    }
    return cursors;
  }

  // Waits in real time until the watcher has sent `n` change requests.
  bool wait_for_requests(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + kLimit;
    // Polls in real time, because the fake clock does not move while the watcher waits on a
    // request.
    while (drive_.request_count(fake::route::changes) < n) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  TempDir dir_;
  fake::FakeDrive drive_;
  ApiClient api_;
  FakeClock clock_;
  std::pair<Sender<WorkerCommand>, Receiver<WorkerCommand>> channel_ = make_channel<WorkerCommand>();
  Sender<WorkerCommand>& sender_ = channel_.first;
  Receiver<WorkerCommand>& receiver_ = channel_.second;
  std::shared_ptr<std::atomic<bool>> stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  // -1 means no cursor is published.
  std::shared_ptr<std::atomic<std::int64_t>> cursor_cell_ = std::make_shared<std::atomic<std::int64_t>>(-1);
  std::thread thread_;
  int wakes_ = 0;
};

TEST_F(RemoteWatcherTest, AsksNothingWhileNoCursorIsPublished) {
  start(-1);
  const auto begin = clock_.now();
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (clock_.now() - begin < 120s && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  stop_flag_->store(true);
  thread_.join();
  EXPECT_GE(clock_.now() - begin, 120s);
  EXPECT_EQ(drive_.request_count(fake::route::changes), 0u);
  // No command was sent either.
  EXPECT_EQ(receiver_.try_recv().status, RecvStatus::Timeout);
}

TEST_F(RemoteWatcherTest, OneReloadPerAnswerWithEvents) {
  const std::int64_t start_cursor = drive_.cursor();
  drive_.put_file("a.txt", "a");
  start(start_cursor);
  ASSERT_TRUE(next_is_reload());
  // Before each change, the test waits until request i+2 is in flight, so the change lands in a
  // running long poll. Each answer holds one change and moves the cursor by one, giving cursors
  // start to start+10 over 11 requests.
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(wait_for_requests(static_cast<std::size_t>(i) + 2));
    drive_.put_file("b" + std::to_string(i) + ".txt", "b");
    ASSERT_TRUE(next_is_reload()) << i;
  }
  ASSERT_TRUE(wait_for_requests(11));
  finish();
  EXPECT_EQ(receiver_.try_recv().value, WorkerCommand::Reload) << "the waking change";
  EXPECT_EQ(receiver_.try_recv().status, RecvStatus::Timeout);
  const auto cursors = asked_cursors();
  ASSERT_EQ(cursors.size(), 11u);
  for (std::size_t i = 0; i < cursors.size(); ++i)
    EXPECT_EQ(cursors[i], std::to_string(start_cursor + static_cast<std::int64_t>(i)));
  EXPECT_EQ(clock_.now() - FakeClock().now(), 0s) << "answers with events are followed at once";
}

TEST_F(RemoteWatcherTest, AfterAResetGoesOnFromTheAnswersCursorFiveSecondsLater) {
  const std::int64_t old_cursor = drive_.cursor();
  drive_.put_file("a.txt", "a");
  // After the reset, a poll from old_cursor is answered with a reset and the feed's new cursor.
  drive_.reset_feed();
  const std::int64_t new_cursor = drive_.cursor();
  start(old_cursor);
  ASSERT_TRUE(next_is_reload());
  EXPECT_EQ(cursor_cell_->load(), -1) << "the run loop lists the drive in full";
  ASSERT_TRUE(wait_for_requests(2));
  // The 5s nap comes before the poll from new_cursor.
  EXPECT_EQ(clock_.now() - FakeClock().now(), 5s);
  drive_.put_file("b.txt", "b");
  ASSERT_TRUE(next_is_reload());
  ASSERT_TRUE(wait_for_requests(3));
  EXPECT_EQ(asked_cursors(), (std::vector<std::string>{std::to_string(old_cursor), std::to_string(new_cursor),
                                                       std::to_string(new_cursor + 1)}));
}

// Both changes come in the first answer, so the watcher is already at start+2; the published
// start+1 is lower and is ignored.
TEST_F(RemoteWatcherTest, LowerPublishedCursorDoesNotMoveItBackAndHigherMovesItOn) {
  const std::int64_t start_cursor = drive_.cursor();
  drive_.put_file("a.txt", "a");
  drive_.put_file("b.txt", "b");
  start(start_cursor);
  ASSERT_TRUE(next_is_reload());
  cursor_cell_->store(start_cursor + 1);  // a pass that finished before the second change
  ASSERT_TRUE(wait_for_requests(2));
  drive_.put_file("c.txt", "c");
  ASSERT_TRUE(next_is_reload());
  ASSERT_TRUE(wait_for_requests(3));
  EXPECT_EQ(asked_cursors(), (std::vector<std::string>{std::to_string(start_cursor), std::to_string(start_cursor + 2),
                                                       std::to_string(start_cursor + 3)}));
}

TEST_F(RemoteWatcherTest, FailedRequestWaitsThirtySecondsAndKeepsItsPosition) {
  const std::int64_t start_cursor = drive_.cursor();
  drive_.put_file("a.txt", "a");
  // Only the first change request fails; the retry from the same cursor gets a.txt.
  drive_.fail_next(fake::route::changes, 503);
  start(start_cursor);
  ASSERT_TRUE(next_is_reload());
  // The whole 30s of virtual time passed before the Reload, so it went into the nap after the
  // failure.
  EXPECT_EQ(clock_.now() - FakeClock().now(), 30s);
  ASSERT_TRUE(wait_for_requests(3));
  EXPECT_EQ(asked_cursors(), (std::vector<std::string>{std::to_string(start_cursor), std::to_string(start_cursor),
                                                       std::to_string(start_cursor + 1)}));
}

TEST_F(RemoteWatcherTest, StopFlagEndsItBetweenPolls) {
  const std::int64_t start_cursor = drive_.cursor();
  start(start_cursor);
  ASSERT_TRUE(wait_for_requests(1));
  finish();  // the flag is set while a poll runs; the change ends that poll
  // The wake change ends the running poll, and the flag stops any second one.
  EXPECT_EQ(drive_.request_count(fake::route::changes), 1u);
}

// The receiver is destroyed before the start, so sending the first Reload fails and the thread
// returns by itself.
TEST_F(RemoteWatcherTest, EndsWhenTheWorkerIsGone) {
  const std::int64_t start_cursor = drive_.cursor();
  drive_.put_file("a.txt", "a");
  { Receiver<WorkerCommand> gone = std::move(receiver_); }
  start(start_cursor);
  thread_.join();  // no stop flag: the failed send ends it
  EXPECT_FALSE(stop_flag_->load());
  EXPECT_EQ(drive_.request_count(fake::route::changes), 1u);
}

TEST_F(RemoteWatcherTest, DetachedWatcherStartsAndEndsOnTheFlag) {
  const std::int64_t start_cursor = drive_.cursor();
  drive_.put_file("a.txt", "a");
  cursor_cell_->store(start_cursor);
  // No thread handle is kept, so the end is seen only through the channel closing.
  ASSERT_TRUE(start_remote_watcher(RemoteWatchState{sender_, api_, stop_flag_, cursor_cell_, &clock_}));
  ASSERT_TRUE(next_is_reload());
  ASSERT_TRUE(wait_for_requests(2));
  stop_flag_->store(true);
  drive_.put_file("wake.txt", "w");
  // The thread's sender goes with it: once it ended, only the test's sender is left.
  sender_ = Sender<WorkerCommand>();
  EXPECT_EQ(receiver_.recv_for(kLimit).value, WorkerCommand::Reload);
  // Closed comes only when every sender is gone, which shows the detached thread has ended.
  EXPECT_EQ(receiver_.recv_for(kLimit).status, RecvStatus::Closed);
}

}  // namespace
}  // namespace vostal

// A sync folder (and, when asked, a folder pair "Work") signed in to a fake drive, with
// the run loop and its turns run on the test's thread on virtual time. The test reacts to
// each status (sending commands, changing the drive) and ends the loop by sending Stop.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_drive/fake_drive.h"
#include "lib/config.h"
#include "platform/clock.h"
#include "run/run_loop.h"
#include "support/temp_dir.h"

namespace vostal::testing {

struct SeenStatus {
  Status status;
  Clock::Duration at;         // virtual time since the start
  std::size_t list_requests;  // full-listing pages asked of the drive so far
};

class LoopFixture : public ::testing::Test {
 public:
  void SetUp() override;

  void add_pair();
  void save() { ASSERT_TRUE(save_config(config)); }
  // Gives the entry the clock's now as its last write, as if the user had just changed it:
  // the disk stamps real time, which the turns, on the virtual clock, do not run on.
  void stamp_now(const std::filesystem::path& entry) const;
  std::filesystem::path pair_state_folder() const;

  using Reaction = std::function<void(const Status&)>;
  // Runs the loop until the reaction sends Stop (or after `limit` statuses, a safety stop).
  void run(Reaction react, std::size_t limit = 200);
  void send(WorkerCommand command) { sender_.send(command); }
  // Queued before the loop starts, as the application queues Pause for a paused start.
  std::vector<WorkerCommand> queued_first;

  // What the test saw, and the pieces of it.
  std::vector<Status> statuses() const;
  std::vector<std::string> notes() const;
  // Virtual seconds between one "Looking for changes" and the next.
  std::vector<long> gaps_between_passes() const;
  std::size_t count(StatusState state) const;
  std::size_t passes_looking() const;

  std::int64_t published_cursor() const { return cursor_cell_ ? cursor_cell_->load() : -2; }

  fake::FakeDrive drive;
  TempDir dir;
  Config config;
  FakeClock clock;
  RunOptions options;
  std::vector<SeenStatus> seen;

 private:
  Sender<WorkerCommand> sender_;
  std::shared_ptr<std::atomic<std::int64_t>> cursor_cell_;
};

// An add_watch that watches nothing: the engine's own writes wake nobody on virtual time.
int watch_nothing(int, const char*, std::uint32_t);

bool is_end_of_pass(const Status& status);

}  // namespace vostal::testing

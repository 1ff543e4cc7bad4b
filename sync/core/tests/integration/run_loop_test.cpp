// The run loop on virtual time with the real engine against the fake drive: the statuses
// of each pass, the folder sums kept after it, the pauses after failed passes, pairs
// failing, the schedule, the hourly refresh and a worker that cannot start.
#include "run/run_loop.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "api/transfers.h"
#include "lib/state_db.h"
#include "support/loop_fixture.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using testing::is_end_of_pass;
using testing::LoopFixture;
using testing::write_file;
namespace fs = std::filesystem;

// The note that opens every pass. lists_per_pass and the tests use it as the boundary between
// passes.
const char* const kLooking = "Looking for changes";

// A change becomes settled this long after it was made.
constexpr Clock::Duration kSettled = 2s;

// The statuses that end a pass, in order.
std::vector<testing::SeenStatus> ends_of_passes(const std::vector<testing::SeenStatus>& seen) {
  // Keeps the whole SeenStatus rather than just the status, so callers can also compare the
  // virtual times at which passes ended.
  std::vector<testing::SeenStatus> ends;
  for (const auto& s : seen) {
    if (is_end_of_pass(s.status)) ends.push_back(s);
  }
  return ends;
}

// Ends the loop at the n-th end-of-pass status, sending `between` after the others.
LoopFixture::Reaction stop_at_end(int n, WorkerCommand between, LoopFixture& f) {
  // The counter sits behind a shared_ptr because the returned lambda captures by value and is not
  // mutable, so a plain int could not be incremented. Every copy of the lambda counts on the same
  // integer.
  auto ends = std::make_shared<int>(0);
  return [=, &f](const Status& s) {
    if (!is_end_of_pass(s)) return;
    // With n = 2, the first end-of-pass sends `between`, for example Reload to start the next pass
    // at once. The second end sends Stop.
    f.send(++*ends >= n ? WorkerCommand::Stop : between);
  };
}

class RunLoopTest : public LoopFixture {
 protected:
  void SetUp() override {
    LoopFixture::SetUp();
    // Cleared before each test so that nothing set in the environment of whoever runs the tests
    // can change how the loop behaves.
    unsetenv("VOSTAL_SYNC_MINUTE");
    unsetenv("VOSTAL_SYNC_BATTERY");
  }
};

TEST_F(RunLoopTest, TwoQuietPassesSayLookingThenUpToDateEach) {
  add_pair();
  // Reload after the first pass starts the second one immediately, which is why the only measured
  // gap is 0.
  run(stop_at_end(2, WorkerCommand::Reload, *this));
  ASSERT_EQ(notes(), (std::vector<std::string>{kLooking, "Up to date", kLooking, "Up to date"}));
  const auto all = statuses();
  EXPECT_EQ(all[0], new_status(StatusState::Syncing, kLooking));
  EXPECT_EQ(all[1].state, StatusState::UpToDate);
  ASSERT_TRUE(all[1].report);
  // A pass with nothing to do reports a Report equal to a default-built one.
  EXPECT_EQ(*all[1].report, Report{});
  EXPECT_FALSE(all[1].wait) << "mode now";
  EXPECT_EQ(gaps_between_passes(), (std::vector<long>{0})) << "Reload runs the pass at once";
  EXPECT_GE(published_cursor(), 0);
}

TEST_F(RunLoopTest, APassThatWroteTheListingKeepsTheFolderSumsOfWhatItListed) {
  drive.put_file("Docs/Work/a.txt", "aaaa");
  drive.put_file("Docs/b.txt", "bb");
  run(stop_at_end(1, WorkerCommand::Reload, *this));
  auto db = open_state_db(config.state_folder);
  ASSERT_TRUE(db);
  auto mark = db->meta_get("folder_sums");
  ASSERT_TRUE(mark);
  EXPECT_TRUE(*mark) << "kept once the pass had said how it ended";
  auto sums = db->folder_sums();
  ASSERT_TRUE(sums) << sums.error().text;
  // Worked sums, read as {bytes, files}: Docs holds a.txt (4 bytes) and b.txt (2 bytes), giving
  // {6, 2}. Docs/Work holds only a.txt, giving {4, 1}.
  EXPECT_EQ(*sums, (FolderSumList{{"Docs", {6, 2}}, {"Docs/Work", {4, 1}}}));
}

TEST_F(RunLoopTest, OfflinePassesPauseLongerEachTimeAndStartAgainAfterAFinishedPass) {
  // A thousand failures keep the info route failing until clear_faults. Only the count of offline
  // statuses decides when the faults stop.
  drive.fail_next(fake::route::info, 503, 1000);
  int offline = 0;
  int finished = 0;
  run([&](const Status& s) {
    if (s.state == StatusState::Offline) {
      EXPECT_EQ(s.note, "No connection to vostal. Trying again soon. (the server answered 503)");
      EXPECT_FALSE(s.report);
      EXPECT_FALSE(s.wait);
      if (++offline == 8) drive.clear_faults();
      if (offline == 10) send(WorkerCommand::Stop);
    } else if (s.state == StatusState::UpToDate) {
      if (++finished == 1) {
        // Two failures: the pass started by Reload and the pass after it both go offline. That
        // brings the offline count from 8 to 10.
        drive.fail_next(fake::route::info, 503, 2);
        send(WorkerCommand::Reload);
      }
    }
  });
  EXPECT_EQ(offline, 10);
  // Pauses double from 5 s and are capped at 300 s. Passes 1–8 are offline, the faults are cleared
  // after the 8th, and pass 9 finishes after a 300 s pause. Reload starts pass 10 at once (gap 0),
  // and that pass fails again. The back-off then restarts at 5 s before pass 11.
  EXPECT_EQ(gaps_between_passes(), (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300, 0, 5}));
}

TEST_F(RunLoopTest, APairOfflineAfterTheSyncFolderTurnFailsThePassAndKeepsTheCursor) {
  add_pair();
  std::int64_t first_cursor = -1;
  run([&](const Status& s) {
    if (s.state == StatusState::UpToDate) {
      first_cursor = published_cursor();
      drive.put_file("new.txt", "news");
      auto pair_db = open_state_db(pair_state_folder());
      ASSERT_TRUE(pair_db);
      ASSERT_TRUE(pair_db->meta_set("cursor", std::nullopt));  // the pair lists in full; the sync folder does not
      // Only the pair's full listing fails. The sync folder's own turn runs first and still stores
      // a later cursor in its database.
      drive.fail_next(fake::route::list, 503);
      send(WorkerCommand::Reload);
    } else if (is_end_of_pass(s)) {
      send(WorkerCommand::Stop);
    }
  });
  const Status last = statuses().back();
  EXPECT_EQ(last,
            new_status(StatusState::Offline, "No connection to vostal. Trying again soon. (the server answered 503)"));
  EXPECT_EQ(testing::read_file(config.root / "new.txt"), "news") << "the sync folder's turn ran";
  auto main_db = open_state_db(config.state_folder);
  ASSERT_TRUE(main_db);
  auto stored = main_db->cursor_get();
  ASSERT_TRUE(stored && *stored);
  // The sync folder's turn saved a newer cursor even though the pass as a whole failed.
  EXPECT_GT(**stored, first_cursor);
  EXPECT_EQ(published_cursor(), first_cursor) << "the failed pass publishes nothing";
}

TEST_F(RunLoopTest, APairServerErrorBecomesTheAttentionNoteUnderItsPlace) {
  add_pair();
  run([&](const Status& s) {
    if (s.state == StatusState::UpToDate) {
      auto pair_db = open_state_db(pair_state_folder());
      ASSERT_TRUE(pair_db);
      ASSERT_TRUE(pair_db->meta_set("cursor", std::nullopt));
      // A 400 answer with a JSON error body is a server refusal rather than a lost connection. It
      // leads to Attention instead of Offline.
      drive.fail_next(fake::route::list, 400, 1, R"({"error":"no such folder"})");
      send(WorkerCommand::Reload);
    } else if (is_end_of_pass(s)) {
      send(WorkerCommand::Stop);
    }
  });
  const Status last = statuses().back();
  EXPECT_EQ(last.state, StatusState::Attention);
  EXPECT_TRUE(last.note.starts_with("Work: vostal answered 400: ")) << last.note;
  ASSERT_TRUE(last.report);
  ASSERT_EQ(last.report->problems.size(), 1u);
  EXPECT_EQ(last.report->problems[0].first, "Work");
  // Attention adds no back-off pause: the only gap is the 0 from Reload, unlike the growing pauses
  // after Offline.
  EXPECT_EQ(gaps_between_passes(), (std::vector<long>{0}));
}

// A pair whose session cannot be opened in a pass (another vostal holds its folder) is
// named by its drive place in the Attention note.
TEST_F(RunLoopTest, APairThatCannotBeOpenedBecomesTheAttentionNoteUnderItsPlace) {
  add_pair();
  // Opening a session on the pair's folder here holds that folder, so the loop's own attempt
  // during its pass fails.
  auto elsewhere = open_session(pair_config(config, config.folders.at(0)), system_file_system(), system_clock());
  ASSERT_TRUE(elsewhere) << sync_error_text(elsewhere.error());
  run([&](const Status& s) {
    if (is_end_of_pass(s)) send(WorkerCommand::Stop);
  });
  const Status last = statuses().back();
  EXPECT_EQ(last.state, StatusState::Attention);
  EXPECT_EQ(last.note, "Work: vostal sync is already running for this folder.");
  // Released at the end so the folder is not left held by this test.
  drop_session(std::move(*elsewhere));
}

TEST_F(RunLoopTest, ATurnToComeAgainRunsTheNextPassThreeSecondsLater) {
  write_file(config.root / "fresh.txt", "still being written");
  stamp_now(config.root / "fresh.txt");  // too new to send yet
  int ends = 0;
  run([&](const Status& s) {
    if (is_end_of_pass(s) && ++ends == 2) send(WorkerCommand::Stop);
  });
  const std::vector<testing::SeenStatus> passes = ends_of_passes(seen);
  ASSERT_EQ(passes.size(), 2u);
  ASSERT_TRUE(passes[0].status.report);
  EXPECT_TRUE(passes[0].status.report->again);
  EXPECT_EQ(passes[0].status.report->sent, 0u);
  // A pass that leaves work for later plans the next pass 3 s on. Since 3 s is more than kSettled
  // (2 s), the file is settled by then and is sent in the second pass.
  EXPECT_EQ(gaps_between_passes(), (std::vector<long>{3}));
  ASSERT_TRUE(passes[1].status.report);
  EXPECT_EQ(passes[1].status.report->sent, 1u) << "settled by the time of the next pass";
  EXPECT_FALSE(passes[1].status.report->again);
}

TEST_F(RunLoopTest, APassPausesForALockedDriveOnTheLoopsClock) {
  write_file(config.root / "report.txt", "the report");
  stamp_now(config.root / "report.txt");
  // Moves virtual time past the settle interval so the first pass sends the file.
  clock.advance(kSettled);
  // Two 423 answers on piece uploads. Each one is followed by locked_pause on the loop's fake
  // clock, and the third attempt succeeds.
  drive.fail_next(fake::route::upload_piece, 423, 2, R"({"error":"locked"})");
  run(stop_at_end(1, WorkerCommand::Stop, *this));
  const std::vector<testing::SeenStatus> passes = ends_of_passes(seen);
  ASSERT_EQ(passes.size(), 1u);
  ASSERT_TRUE(passes[0].status.report);
  EXPECT_EQ(passes[0].status.report->sent, 1u);
  EXPECT_EQ(passes[0].at - seen.front().at, 2 * locked_pause) << "one pause after each locked answer";
  EXPECT_EQ(drive.file_bytes("report.txt"), "the report");
}

TEST_F(RunLoopTest, EveryWithZeroMinutesPlansTheNextPassOneMinuteAhead) {
  config.when = When{"every", 0, 1, 6};
  save();
  run([&](const Status& s) {
    // The second "Looking for changes" means the second pass has begun. Stopping there leaves
    // exactly one gap to measure.
    if (s.note == kLooking && passes_looking() == 2) send(WorkerCommand::Stop);
  });
  ASSERT_GE(seen.size(), 2u);
  // The planned start is 60 s past the base value rather than 0 minutes. The remaining fields are
  // carried over from the setting unchanged.
  EXPECT_EQ(seen[1].status.wait, (StatusWait{"every", 1'700'000'000 + 60, 1, 6}));
  EXPECT_EQ(gaps_between_passes(), (std::vector<long>{60}));
}

TEST_F(RunLoopTest, ManualModeWaitsOnceThenSyncNowForcesAPass) {
  config.when = When{"manual", 60, 1, 6};
  save();
  int waits = 0;
  run([&](const Status& s) {
    if (s.state == StatusState::Waiting && ++waits == 1) send(WorkerCommand::Reload);  // same wait: not told again
    // The Reload brings back the same wait, which is not announced a second time. So SyncNow is
    // sent on the first Waiting status, and the pass it forces is the only pass seen.
    if (s.state == StatusState::Waiting && waits == 1) send(WorkerCommand::SyncNow);
    if (is_end_of_pass(s)) send(WorkerCommand::Stop);
  });
  EXPECT_EQ(notes(), (std::vector<std::string>{"Syncs when you press Sync now.", kLooking, "Up to date"}));
  // After a pass in manual mode, the wait carries no planned time.
  EXPECT_EQ(statuses()[2].wait, (StatusWait{"manual", std::nullopt, 1, 6}));
}

TEST_F(RunLoopTest, HeldRemovalsAskBeforeAnythingElse) {
  // Sixty files in the drive, which the first pass downloads.
  for (int i = 0; i < 60; ++i) drive.put_file("many/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
  run([&](const Status& s) {
    if (!is_end_of_pass(s)) return;
    if (s.state == StatusState::UpToDate) {
      // Removing the folder, marking the root as changed and letting it settle makes the next pass
      // see 60 local removals. Those removals are held for the user's answer.
      fs::remove_all(config.root / "many");
      stamp_now(config.root);
      clock.advance(kSettled);
      send(WorkerCommand::Reload);
    } else {
      send(WorkerCommand::Stop);
    }
  });
  const Status last = statuses().back();
  EXPECT_EQ(last.state, StatusState::Attention);
  EXPECT_EQ(last.note, "60 files were removed from this computer. Remove them from vostal too?");
  EXPECT_EQ(drive.files().size(), 60u) << "nothing removed in the drive before the answer";
}

TEST_F(RunLoopTest, AFullDriveIsTold) {
  // A 10-byte quota, far below the 1000-byte file, so the upload is refused.
  drive.set_quota(10);
  write_file(config.root / "big.txt", std::string(1000, 'b'));
  stamp_now(config.root / "big.txt");
  clock.advance(kSettled);
  run(stop_at_end(1, WorkerCommand::Stop, *this));
  const Status last = statuses().back();
  EXPECT_EQ(last.state, StatusState::Attention);
  EXPECT_EQ(last.note, "Your vostal is full. Some files were not sent.");
  // stop_at_end(1) ends the run at the first pass, so no gap is measured.
  EXPECT_EQ(gaps_between_passes(), std::vector<long>{});
}

// Full-listing requests made during each pass (from "Looking for changes" to its end).
std::vector<std::size_t> lists_per_pass(const std::vector<testing::SeenStatus>& seen) {
  std::vector<std::size_t> lists;
  std::size_t at_start = 0;
  for (const auto& s : seen) {
    // Remembers the request count when a pass starts, so the count at its end becomes a per-pass
    // difference.
    if (s.status.note == kLooking) at_start = s.list_requests;
    if (is_end_of_pass(s.status)) lists.push_back(s.list_requests - at_start);
  }
  return lists;
}

TEST_F(RunLoopTest, AWaitEndingAnHourAfterTheLastRefreshListsEveryFolderInFull) {
  add_pair();
  int ends = 0;
  run([&](const Status& s) {
    if (!is_end_of_pass(s)) return;
    ++ends;
    if (ends == 2) send(WorkerCommand::Reload);  // the first wait times out after an hour
    if (ends == 3) send(WorkerCommand::Stop);
  });
  EXPECT_EQ(gaps_between_passes(), (std::vector<long>{3600, 0}));
  // Pass 1 lists both folders in full (2). The pass after the hour-long wait refreshes both (2).
  // The Reload pass right after that lists nothing (0).
  EXPECT_EQ(lists_per_pass(seen), (std::vector<std::size_t>{2, 2, 0}));
}

TEST_F(RunLoopTest, AWorkerBusierThanHourlyStillRefreshesEveryHour) {
  config.when = When{"every", 20, 1, 6};
  save();
  int ends = 0;
  run([&](const Status& s) {
    if (is_end_of_pass(s) && ++ends == 5) send(WorkerCommand::Stop);
  });
  EXPECT_EQ(gaps_between_passes(), (std::vector<long>{1200, 1200, 1200, 1200}));
  // Passes run every 20 minutes. The first pass lists the single folder in full, and so does the
  // pass 60 minutes after it. The passes at 20, 40 and 80 minutes list nothing.
  EXPECT_EQ(lists_per_pass(seen), (std::vector<std::size_t>{1, 0, 0, 1, 0}));
}

TEST_F(RunLoopTest, CommandsQueuedBeforeTheStartAreReadBeforeTheFirstPass) {
  struct Case {
    std::vector<WorkerCommand> queued;
    std::string mode;
    std::vector<std::string> notes;
  };
  // A queued Stop ends the loop before any status, so its note list is empty. A queued SyncNow in
  // manual mode goes straight to a pass without showing the wait note.
  const std::vector<Case> cases{
      {{}, "now", {kLooking, "Up to date"}},
      {{WorkerCommand::Pause}, "now", {"Paused", kLooking, "Up to date"}},
      {{WorkerCommand::Stop}, "now", {}},
      {{}, "manual", {"Syncs when you press Sync now."}},
      {{WorkerCommand::SyncNow}, "manual", {kLooking, "Up to date"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    config.when = When{cases[i].mode, 60, 1, 6};
    save();
    // The fixture is reused for every case within this one test, so what was seen is cleared each
    // round.
    seen.clear();
    // These commands are in the queue before the loop reads anything.
    queued_first = cases[i].queued;
    run([&](const Status& s) {
      // Resume follows a queued Pause so a pass can still run. Stop on Waiting ends the manual
      // case that never starts a pass.
      if (s.state == StatusState::Paused) send(WorkerCommand::Resume);
      if (is_end_of_pass(s) || s.state == StatusState::Waiting) send(WorkerCommand::Stop);
    });
    EXPECT_EQ(notes(), cases[i].notes) << "case " << i;
  }
}

TEST_F(RunLoopTest, AWorkerWhoseRemoteWatcherCannotStartSaysWhyAndEnds) {
  // The remote watcher fails to start, immediately, with an I/O error.
  options.start_remote_watcher = [](RemoteWatchState) -> Result<void> { return fail(SyncError::io(EAGAIN)); };
  // Clearing the log lets request_count show that the loop made no drive request at all.
  drive.clear_log();
  run([](const Status&) {});
  EXPECT_EQ(statuses(),
            (std::vector<Status>{new_status(StatusState::Attention, sync_error_text(SyncError::io(EAGAIN)))}));
  EXPECT_EQ(drive.request_count(), 0u) << "no pass ran";
}

}  // namespace
}  // namespace vostal

// What a pass tells the user when it ends: the note's ranking, the wait after it,
// the schedule's wait on the status, and the failed-pass table with its Offline pauses.
#include "run/pass_status.h"

#include <gtest/gtest.h>

namespace vostal {
namespace {

using namespace std::chrono_literals;

// Builds a report whose flags pick the rules: two problems when problem is set, of which only the
// first, "a/x.txt", should reach the note, and one odd entry when odd is set; held and held_in are
// copied as given.
Report report_with(std::uint64_t held, std::uint64_t held_in, bool full, bool problem, bool odd) {
  Report r;
  r.held = held;
  r.held_in = held_in;
  r.full = full;
  if (problem) r.problems = {{"a/x.txt", "it is locked"}, {"b.txt", "second"}};
  if (odd) r.odd = {{"c?.txt", "odd name"}};
  return r;
}

// Each row below switches off the rule that won in the row before, so each rule is shown beating
// every rule under it. For example, held 3 with held_in 4 still speaks of files removed from this
// computer, and with both at 0 a full vostal outranks the problems.
TEST(FinishedPassStatus, TheFirstRuleThatHoldsGivesStateAndNote) {
  struct Case {
    Report report;
    StatusState state;
    std::string note;
  };
  const std::vector<Case> cases{
      {report_with(3, 4, true, true, true), StatusState::Attention,
       "3 files were removed from this computer. Remove them from vostal too?"},
      {report_with(0, 4, true, true, true), StatusState::Attention,
       "4 files were removed in vostal. Remove them from this computer too?"},
      {report_with(0, 0, true, true, true), StatusState::Attention, "Your vostal is full. Some files were not sent."},
      {report_with(0, 0, false, true, true), StatusState::Attention, "a/x.txt: it is locked"},
      {report_with(0, 0, false, false, true), StatusState::Attention, "c?.txt: odd name"},
      {report_with(0, 0, false, false, false), StatusState::UpToDate, "Up to date"},
  };
  // Every finished pass, whatever its state, also keeps its whole report and sets no wait of its
  // own.
  for (const Case& c : cases) {
    Status status = finished_pass_status(c.report);
    EXPECT_EQ(status.state, c.state) << c.note;
    EXPECT_EQ(status.note, c.note);
    EXPECT_EQ(status.report, c.report) << "the status carries the whole report";
    EXPECT_FALSE(status.wait);
  }
}

// again outranks problems (3s though problems alone give 60s), odd names alone give back the given
// wait unchanged, and an empty report does too.
TEST(FinishedPassStatus, AgainWaitsThreeSecondsProblemsAMinuteOddPathsTheLongestWait) {
  Report both = report_with(0, 0, false, true, false);
  both.again = true;
  EXPECT_EQ(finished_pass_timeout(both, 3600s), 3s);
  EXPECT_EQ(finished_pass_timeout(report_with(0, 0, false, true, false), 3600s), 60s);
  EXPECT_EQ(finished_pass_timeout(report_with(0, 0, false, false, true), 300s), 300s);
  EXPECT_EQ(finished_pass_timeout(Report{}, 3600s), 3600s);
}

// every_seconds multiplies every by the unit, counting 0 as 1: 0 with 60 gives 60, 15 with 2 gives
// 30. Only "every" gets a next time, now + seconds; "manual" and "hours" carry none.
TEST(FinishedPassStatus, TheWaitFollowsTheScheduleMode) {
  const std::uint64_t now = 1'700'000'000;
  When when{"every", 0, 22, 6};
  EXPECT_EQ(every_seconds(when, 60), 60u) << "every 0 counts as one minute";
  EXPECT_EQ(finished_pass_wait(when, now, every_seconds(when, 60)), (StatusWait{"every", now + 60, 22, 6}));
  when.every = 15;
  EXPECT_EQ(every_seconds(when, 2), 30u);
  EXPECT_EQ(finished_pass_wait(When{"manual", 5, 25, 1}, now, 300), (StatusWait{"manual", std::nullopt, 25, 1}));
  EXPECT_EQ(finished_pass_wait(When{"hours", 5, 22, 6}, now, 300), (StatusWait{"hours", std::nullopt, 22, 6}));
  // Mode names match exactly, letter case included; anything else gives no wait at all.
  for (const char* mode : {"now", "EVERY", "Hours", ""})
    EXPECT_FALSE(finished_pass_wait(When{mode, 5, 1, 6}, now, 300)) << mode;
  // 10 × UINT64_MAX would wrap around, so the product stops at UINT64_MAX.
  EXPECT_EQ(every_seconds(When{"every", 10, 1, 6}, UINT64_MAX), UINT64_MAX) << "no wrap-around";
}

// Each Offline failure waits the pause it was given and hands back double that, stopping at 300s:
// 160 doubles to 320, which is cut to 300.
TEST(FailedPass, OfflineDoublesItsPauseUpToFiveMinutes) {
  std::chrono::seconds backoff = backoff_first;
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) {
    // The Offline note ends with the error's own text in parentheses.
    FailedPass failed = failed_pass(SyncError::offline("the server answered 503"), backoff);
    EXPECT_EQ(failed.status, new_status(StatusState::Offline,
                                        "No connection to vostal. Trying again soon. (the server answered 503)"));
    waits.push_back(static_cast<long>(failed.timeout.count()));
    backoff = failed.backoff_after;
  }
  EXPECT_EQ(waits, (std::vector<long>{5, 10, 20, 40, 80, 160, 300, 300}));
}

// Signed out waits 30s and every other kind 60s; none of them touches the Offline pause, so the
// 40s given comes back unchanged for the next Offline failure.
TEST(FailedPass, OtherKindsWaitFixedTimesAndLeaveTheOfflinePause) {
  const FailedPass signed_out = failed_pass(SyncError::signed_out(), 40s);
  EXPECT_EQ(signed_out.status,
            new_status(StatusState::SignedOut, "This computer is signed out of vostal. Sign in again."));
  EXPECT_EQ(signed_out.timeout, 30s);
  EXPECT_EQ(signed_out.backoff_after, 40s);
  for (const SyncError& e : {SyncError::server(400, "bad path"), SyncError::full(), SyncError::message("x"),
                             SyncError::db("database is locked"), SyncError::io_text("disk gone")}) {
    const FailedPass failed = failed_pass(e, 40s);
    EXPECT_EQ(failed.status, new_status(StatusState::Attention, sync_error_text(e)));
    EXPECT_EQ(failed.timeout, 60s);
    EXPECT_EQ(failed.backoff_after, 40s);
  }
}

}  // namespace
}  // namespace vostal

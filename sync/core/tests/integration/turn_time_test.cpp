// Turns on the virtual clock the Session carries: whether a file has settled, and the
// pauses a turn takes when the drive asks it to wait, follow that clock alone, so a
// test moves time on instead of waiting for it.
#include <gtest/gtest.h>

#include "api/transfers.h"
#include "support/two_computers.h"

namespace vostal::testing {
namespace {

using namespace std::chrono_literals;

TEST(TurnTimeTest, AFileJustWrittenIsSentOnceTheClockSaysItSettled) {
  TwoComputers pc;
  pc.a.write_now("fresh.txt", "still being written");
  struct Step {
    Clock::Duration later;
    bool again;
    std::uint64_t sent;
  };
  // Settled two seconds after its last write, by the clock of the turn.
  for (const Step& step : {Step{0s, true, 0}, Step{1999ms, true, 0}, Step{1ms, false, 1}}) {
    pc.clock.advance(step.later);
    SCOPED_TRACE(std::to_string(pc.clock.unix_nanos()) + " ns");
    auto report = pc.a.turn();
    ASSERT_TRUE(report) << sync_error_text(report.error());
    EXPECT_EQ(report->again, step.again);
    EXPECT_EQ(report->sent, step.sent);
  }
  EXPECT_EQ(pc.drive.file_bytes("fresh.txt"), "still being written");
}

TEST(TurnTimeTest, ALockedUploadPausesOnTheClock) {
  TwoComputers pc;
  pc.a.write("report.txt", "the report");
  pc.drive.fail_next(fake::route::upload_piece, 423, 3, R"({"error":"locked"})");
  const Clock::Instant start = pc.clock.now();
  auto report = pc.a.turn();
  ASSERT_TRUE(report) << sync_error_text(report.error());
  EXPECT_EQ(report->sent, 1u);
  EXPECT_EQ(pc.clock.now() - start, 3 * locked_pause);
  EXPECT_EQ(pc.drive.file_bytes("report.txt"), "the report");
}

}  // namespace
}  // namespace vostal::testing

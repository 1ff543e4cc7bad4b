// Every request of a turn, failed in turn: the i-th request to the drive answers 500
// (or has its body cut); later turns without faults must still reach the one end
// state, with nothing lost.
#include <gtest/gtest.h>

#include "support/two_computers.h"

namespace vostal::testing {
namespace {

enum class Fault { Status500, CutBody };

// Both computers in step, then changes on both sides, left for the turns to carry.
void prepare(TwoComputers& pc) {
  pc.a.lay_out(
      {{"edit.txt", "old text"}, {"gone.txt", "to be removed"}, {"move/me.txt", "moving"}, {"stay.txt", "staying"}});
  pc.sync_all();
  pc.a.write("edit.txt", "new text");
  pc.a.write("added/new.txt", "brand new");
  pc.a.remove("gone.txt");
  pc.a.move("move/me.txt", "moved/me.txt");
  pc.a.make_folder("empty");
  pc.b.write("stay.txt", "staying, edited on the laptop");
  pc.b.write("laptop.txt", "from the laptop");
}

// One run with the n-th request broken; gives whether the fault was reached at all.
bool run_with_fault(std::size_t n, Fault fault, Tree& end_state) {
  TwoComputers pc;
  prepare(pc);
  pc.drive.clear_log();
  if (fault == Fault::Status500) {
    pc.drive.fail_request(n, 500);
  } else {
    pc.drive.cut_request(n, 5);
  }
  (void)pc.a.turn();
  (void)pc.b.turn();
  const bool reached = pc.drive.requests().size() >= n;
  pc.drive.clear_faults();

  pc.sync_all();
  end_state = pc.a.tree();
  pc.expect_everywhere(end_state);
  pc.expect_nothing_lost();
  return reached;
}

TEST(FailureSweepTest, EveryFailedRequestStillConvergesWithNothingLost) {
  Tree expected;
  {
    TwoComputers pc;
    prepare(pc);
    pc.sync_all();
    expected = pc.a.tree();
    pc.expect_everywhere(expected);
    pc.expect_nothing_lost();
  }
  EXPECT_EQ(expected.at("edit.txt"), "new text");
  EXPECT_EQ(expected.at("moved/me.txt"), "moving");
  EXPECT_FALSE(expected.contains("gone.txt"));

  for (Fault fault : {Fault::Status500, Fault::CutBody}) {
    std::size_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE((fault == Fault::Status500 ? "500 at request " : "cut body at request ") + std::to_string(n));
      Tree end_state;
      const bool reached = run_with_fault(n, fault, end_state);
      EXPECT_EQ(end_state, expected);
      if (!reached || ::testing::Test::HasFailure()) break;
    }
    // The two faulted turns make a few dozen requests; every one of them was tried.
    EXPECT_GT(n, 20u);
  }
}

}  // namespace
}  // namespace vostal::testing

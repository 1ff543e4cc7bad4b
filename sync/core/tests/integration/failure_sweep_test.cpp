// Every request and every disk operation of a turn, failed in turn: the i-th request to
// the drive answers 500 (or has its body cut), or the i-th call to a computer's disk
// fails once with EIO, ENOSPC or EXDEV; later turns without faults must still reach the
// one end state, with nothing lost.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "support/two_computers.h"

namespace vostal::testing {
namespace {

namespace fs = std::filesystem;

enum class Fault { Status500, CutBody };

// Both computers in step, then changes on both sides, left for the turns to carry: the
// laptop's are in the drive already, so each computer's next turn sends, fetches,
// moves, removes and keeps both copies of a file edited on both sides.
void prepare(TwoComputers& pc) {
  pc.a.lay_out({{"edit.txt", "old text"},
                {"gone.txt", "to be removed"},
                {"move/me.txt", "moving"},
                {"stay.txt", "staying"},
                {"both.txt", "before both edits"},
                {"old/x.txt", "in a folder the laptop removes"},
                {"keep/y.txt", "moved on the laptop"}});
  pc.sync_all();
  pc.b.write("stay.txt", "staying, edited on the laptop");
  pc.b.write("laptop.txt", "from the laptop");
  pc.b.write("both.txt", "edited on the laptop");
  pc.b.remove_folder("old");
  pc.b.move("keep/y.txt", "kept/y.txt");
  ASSERT_TRUE(pc.settle(pc.b));
  pc.a.write("edit.txt", "new text");
  pc.a.write("added/new.txt", "brand new");
  pc.a.write("both.txt", "edited on the desk");
  pc.a.remove("gone.txt");
  pc.a.move("move/me.txt", "moved/me.txt");
  pc.a.make_folder("empty");
}

// The end state of the turns without any fault.
Tree clean_end_state() {
  TwoComputers pc;
  prepare(pc);
  pc.sync_all();
  const Tree expected = pc.a.tree();
  pc.expect_everywhere(expected);
  pc.expect_nothing_lost();
  return expected;
}

// After the faulted turns: the turns without faults reach the end state, and every
// content there was before the faulted turns is still somewhere. Gives whether all held.
bool expect_recovery(TwoComputers& pc, const std::set<std::string>& before, const Tree& expected) {
  const bool settled = pc.sync_all();
  const bool converged = pc.expect_everywhere(expected);
  return pc.expect_kept(before) && settled && converged;
}

// One run with the n-th request broken; gives whether the fault was reached at all.
bool run_with_fault(std::size_t n, Fault fault, const Tree& expected) {
  TwoComputers pc;
  prepare(pc);
  const std::set<std::string> before = pc.contents_to_keep();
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
  expect_recovery(pc, before, expected);
  return reached;
}

TEST(FailureSweepTest, EveryFailedRequestStillConvergesWithNothingLost) {
  const Tree expected = clean_end_state();
  EXPECT_EQ(expected.at("edit.txt"), "new text");
  EXPECT_EQ(expected.at("moved/me.txt"), "moving");
  EXPECT_FALSE(expected.contains("gone.txt"));

  for (Fault fault : {Fault::Status500, Fault::CutBody}) {
    std::size_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE((fault == Fault::Status500 ? "500 at request " : "cut body at request ") + std::to_string(n));
      const bool reached = run_with_fault(n, fault, expected);
      if (!reached || ::testing::Test::HasFailure()) break;
    }
    // The two faulted turns make a few dozen requests; every one of them was tried.
    EXPECT_GT(n, 20u);
  }
}

// The calls of a run, with their paths taken relative to the run's folder, so that
// another run (in another temporary folder) can fail the same call.
std::vector<DiskCall> relative_to(const fs::path& base, std::vector<DiskCall> calls) {
  for (DiskCall& call : calls) {
    call.path = call.path.lexically_relative(base);
    if (!call.other.empty()) call.other = call.other.lexically_relative(base);
  }
  return calls;
}

struct RecordedTurns {
  std::vector<DiskCall> desk;
  std::vector<DiskCall> laptop;
};

RecordedTurns record_clean_turns() {
  TwoComputers pc;
  prepare(pc);
  pc.a.disk().clear_calls();
  pc.b.disk().clear_calls();
  EXPECT_TRUE(pc.a.turn());
  EXPECT_TRUE(pc.b.turn());
  return {relative_to(pc.dir.path(), pc.a.disk().calls()), relative_to(pc.dir.path(), pc.b.disk().calls())};
}

// One run with the index-th disk call of the desk's (or the laptop's) turn failing once;
// gives whether every check held.
bool run_with_disk_fault(bool on_desk, const std::vector<DiskCall>& recorded, std::size_t index, int error,
                         const Tree& expected) {
  TwoComputers pc;
  prepare(pc);
  const std::set<std::string> before = pc.contents_to_keep();
  FaultyFileSystem& disk = (on_desk ? pc.a : pc.b).disk();
  disk.clear_calls();
  DiskFault fault = fault_at_call(recorded, index, error);
  fault.path = pc.dir.path() / *fault.path;
  disk.inject(fault);
  (void)pc.a.turn();
  (void)pc.b.turn();
  const bool struck = disk.pending_faults() == 0;
  EXPECT_TRUE(struck) << "the same calls as the recorded turn, up to the failed one";
  disk.clear_faults();
  return expect_recovery(pc, before, expected) && struck;
}

TEST(FailureSweepTest, EveryFailedDiskOperationStillConvergesWithNothingLost) {
  const Tree expected = clean_end_state();
  const RecordedTurns recorded = record_clean_turns();
  std::set<DiskOp> seen;
  for (const auto& calls : {recorded.desk, recorded.laptop}) {
    for (const DiskCall& call : calls) seen.insert(call.op);
  }
  // The turns fetch, send, move, remove and keep both copies: every kind of step is there.
  for (DiskOp op : {DiskOp::EntryAt, DiskOp::OpenRegular, DiskOp::RenameNoReplace, DiskOp::Remove, DiskOp::MakeFolders,
                    DiskOp::RemoveIfEmpty, DiskOp::SyncFolder, DiskOp::List}) {
    EXPECT_TRUE(seen.contains(op)) << disk_op_name(op);
  }

  struct Run {
    bool on_desk;
    std::size_t index;
    int error;
  };
  std::vector<Run> runs;
  for (const bool on_desk : {true, false}) {
    const std::size_t calls = (on_desk ? recorded.desk : recorded.laptop).size();
    for (std::size_t i = 0; i < calls; ++i) {
      for (const int error : {EIO, ENOSPC, EXDEV}) runs.push_back({on_desk, i, error});
    }
  }
  // The runs are independent (each has its own drive and folders) and mostly wait on the
  // disk and the drive, so a few run at once; the first run that fails ends the sweep.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t n = next++; n < runs.size() && !failed; n = next++) {
      const Run& run = runs[n];
      const std::vector<DiskCall>& calls = run.on_desk ? recorded.desk : recorded.laptop;
      const DiskCall& call = calls[run.index];
      SCOPED_TRACE(std::string(run.on_desk ? "desk" : "laptop") + ", call " + std::to_string(run.index) + " (" +
                   std::string(disk_op_name(call.op)) + " " + call.path.string() + ") fails with " +
                   std::strerror(run.error));
      if (!run_with_disk_fault(run.on_desk, calls, run.index, run.error, expected)) failed = true;
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace
}  // namespace vostal::testing

// The wait for commands between passes on virtual time: the quiet-wait after local
// changes, forced passes, the paused state and the way out.
#include "run/command_wait.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/scripted_clock.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedClock;
using Cmd = WorkerCommand;

// attach hands the sender to the scripted clock, so commands scheduled with at() come through the
// channel as virtual time reaches them.
class CommandWaitTest : public ::testing::Test {
 protected:
  CommandWaitTest() {
    auto [tx, rx] = make_channel<WorkerCommand>(clock);
    receiver = std::move(rx);
    clock.attach(tx);
    sender = std::move(tx);
  }

  // A fresh CommandWait is built over the fixture's members on each call. force and last_sent
  // therefore carry over between waits, and the test can read what a wait left in them.
  AfterWait wait_for(Clock::Duration timeout) {
    CommandWait wait{receiver, sink, clock, force, last_sent};
    return wait_for_commands(wait, timeout);
  }

  ScriptedClock clock;
  Sender<WorkerCommand> sender;
  Receiver<WorkerCommand> receiver;
  std::vector<Status> sent;
  // sent records each status the wait reports, in order.
  StatusSink sink = [this](const Status& s) { sent.push_back(clone_status(s)); };
  bool force = false;
  std::optional<SentStatus> last_sent;
};

TEST_F(CommandWaitTest, EachCommandLeadsToItsOutcome) {
  struct Case {
    std::vector<Cmd> commands;  // waiting before the wait starts
    AfterWait outcome;
    bool force;
    Clock::Duration elapsed;
  };
  // Each case is read as follows. With no command the whole 3600 s passes. Reload ends the wait at
  // once without forcing. SyncNow and Resume set force. LocalChange waits for a 2 s quiet spell. A
  // Stop anywhere in the queue wins, even after a Pause.
  const std::vector<Case> cases{
      {{}, AfterWait::NextPass, false, 3600s},
      {{Cmd::Reload}, AfterWait::NextPass, false, 0s},
      {{Cmd::SyncNow}, AfterWait::NextPass, true, 0s},
      {{Cmd::Resume}, AfterWait::NextPass, true, 0s},
      {{Cmd::Stop}, AfterWait::Stop, false, 0s},
      {{Cmd::LocalChange}, AfterWait::NextPass, false, 2s},
      {{Cmd::LocalChange, Cmd::Stop}, AfterWait::Stop, false, 0s},
      {{Cmd::Pause, Cmd::Reload, Cmd::Pause, Cmd::Stop}, AfterWait::Stop, false, 0s},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Set, so a pass that clears it shows; a stop leaves it as it was.
    force = cases[i].outcome == AfterWait::NextPass;
    for (Cmd c : cases[i].commands) sender.send(c);
    const auto start = clock.elapsed();
    EXPECT_EQ(wait_for(3600s), cases[i].outcome) << "case " << i;
    EXPECT_EQ(force, cases[i].force) << "case " << i;
    EXPECT_EQ(clock.elapsed() - start, cases[i].elapsed) << "case " << i;
    // try_recv timing out shows the wait consumed every queued command.
    EXPECT_EQ(receiver.try_recv().status, RecvStatus::Timeout) << "case " << i << ": every command was read";
  }
}

TEST_F(CommandWaitTest, ZeroTimeoutGoesStraightOnUnlessACommandWaits) {
  // With nothing queued, a zero timeout moves on at once and virtual time does not advance.
  EXPECT_EQ(wait_for(0s), AfterWait::NextPass);
  EXPECT_EQ(clock.elapsed(), 0s);
  sender.send(Cmd::SyncNow);
  EXPECT_EQ(wait_for(0s), AfterWait::NextPass);
  EXPECT_TRUE(force);
}

// The LocalChange comes at 10 s. The reloads every second keep a 2 s quiet spell from ever
// forming, so the 30 s limit ends the wait at 10 + 30 = 40 s, unforced.
TEST_F(CommandWaitTest, SteadyReloadsAfterALocalChangeHoldThePassForThirtySeconds) {
  clock.at(10s, Cmd::LocalChange);
  for (int s = 11; s <= 80; ++s) clock.at(std::chrono::seconds(s), Cmd::Reload);
  EXPECT_EQ(wait_for(3600s), AfterWait::NextPass);
  EXPECT_EQ(clock.elapsed(), 40s) << "30 s after the LocalChange";
  EXPECT_FALSE(force);
}

TEST_F(CommandWaitTest, SyncNowInTheQuietWaitForcesAPassTwoSecondsAfterTheLastCommand) {
  clock.at(5s, Cmd::LocalChange);
  clock.at(6s, Cmd::SyncNow);
  clock.at(7s, Cmd::LocalChange);
  // The last command comes at 7 s, so a 2 s quiet spell ends the wait at 9 s. The SyncNow at 6 s
  // makes the pass forced.
  EXPECT_EQ(wait_for(3600s), AfterWait::NextPass);
  EXPECT_EQ(clock.elapsed(), 9s);
  EXPECT_TRUE(force);
}

TEST_F(CommandWaitTest, SyncNowKeepsTheQuietWaitGoingPastThirtySeconds) {
  // SyncNow skips the 30-s test: only a quiet spell ends the wait then.
  clock.at(0s, Cmd::LocalChange);
  for (int s = 1; s <= 40; ++s) clock.at(std::chrono::seconds(s), Cmd::SyncNow);
  EXPECT_EQ(wait_for(3600s), AfterWait::NextPass);
  // The last SyncNow comes at 40 s, plus a 2 s quiet spell, gives 42 s. This is past the 30 s
  // limit counted from the LocalChange at 0 s.
  EXPECT_EQ(clock.elapsed(), 42s);
  EXPECT_TRUE(force);
}

TEST_F(CommandWaitTest, PauseThenLocalChangeThenResumeGivesOnePausedAndAForcedPass) {
  clock.at(1s, Cmd::Pause);
  clock.at(1s, Cmd::LocalChange);
  clock.at(1s, Cmd::Pause);
  clock.at(1s, Cmd::Resume);
  // Even with last_sent already Paused, the four commands at 1 s lead to exactly one Paused
  // status, and the Resume forces the pass.
  last_sent = SentStatus{StatusState::Paused, std::nullopt};  // sent whatever came before
  EXPECT_EQ(wait_for(3600s), AfterWait::NextPass);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], new_status(StatusState::Paused, "Paused"));
  EXPECT_TRUE(force);
  EXPECT_EQ(last_sent->state, StatusState::Paused);
}

// The Pause at 1 s reports Paused at once. The Reload during the pause does not end the wait. The
// Resume ends it at 1 s, forced, with no quiet spell.
TEST_F(CommandWaitTest, PauseDuringTheQuietWaitPausesAtOnce) {
  clock.at(0s, Cmd::LocalChange);
  clock.at(1s, Cmd::Pause);
  clock.at(1s, Cmd::Reload);
  clock.at(1s, Cmd::Resume);
  EXPECT_EQ(wait_for(3600s), AfterWait::NextPass);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].state, StatusState::Paused);
  EXPECT_TRUE(force) << "the pause ended with Resume";
  EXPECT_EQ(clock.elapsed(), 1s) << "no quiet spell after a pause";

  sent.clear();
  // Virtual time carries on from 1 s. A Stop while paused ends the wait with Stop after one Paused
  // status.
  clock.at(2s, Cmd::LocalChange);
  clock.at(3s, Cmd::Pause);
  clock.at(3s, Cmd::Stop);
  EXPECT_EQ(wait_for(3600s), AfterWait::Stop);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].state, StatusState::Paused);
}

// A Resume does not cut the quiet wait short: the wait ends 2 s after it, at 3 s. The pass is
// forced and no status is sent.
TEST_F(CommandWaitTest, ResumeDuringTheQuietWaitForcesTheComingPass) {
  clock.at(0s, Cmd::LocalChange);
  clock.at(1s, Cmd::Resume);
  EXPECT_EQ(wait_for(3600s), AfterWait::NextPass);
  EXPECT_TRUE(force);
  EXPECT_EQ(clock.elapsed(), 3s);
  EXPECT_TRUE(sent.empty());
}

// In each case the only sender is dropped after one command. A queued Reload is still read first
// and gives a pass, and the next wait then stops. A LocalChange's quiet spell or a Pause ends in
// Stop once the channel closes.
TEST(CommandWaitClosed, AChannelWithoutSendersStopsEveryWait) {
  for (Cmd first : {Cmd::Reload, Cmd::LocalChange, Cmd::Pause}) {
    FakeClock clock;
    auto [tx, rx] = make_channel<WorkerCommand>(clock);
    std::vector<Status> sent;
    StatusSink sink = [&](const Status& s) { sent.push_back(s); };
    bool force = false;
    std::optional<SentStatus> last_sent;
    CommandWait wait{rx, sink, clock, force, last_sent};
    tx.send(first);
    tx = Sender<WorkerCommand>();
    const AfterWait outcome = wait_for_commands(wait, 10s);
    if (first == Cmd::Reload) {
      EXPECT_EQ(outcome, AfterWait::NextPass);  // the Reload came before the end
      EXPECT_EQ(wait_for_commands(wait, 10s), AfterWait::Stop);
    } else {
      EXPECT_EQ(outcome, AfterWait::Stop) << static_cast<int>(first);
    }
  }
}

}  // namespace
}  // namespace vostal

// The worker's command channel: order per sender, time-outs on virtual time,
// and the end once every sender is gone.
#include "platform/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "run/status.h"

namespace vostal {
namespace {

using namespace std::chrono_literals;

// Four threads each send 2000 (sender, index) pairs. For each sender the receiver must see indexes
// 0, 1, 2… with none skipped, while values from different senders may interleave.
TEST(Channel, KeepsEachSendersOrder) {
  auto [sender, receiver] = make_channel<std::pair<int, int>>();
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s)
    threads.emplace_back([s, tx = sender] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send({s, i}));
    });
  // Without this reset the test's own sender would keep the channel open, and the receive loop
  // would block forever.
  sender = Sender<std::pair<int, int>>();  // only the threads' copies remain
  std::vector<int> next(kSenders, 0);
  int received = 0;
  // recv returns an empty optional only once every sender is gone and the queue is drained.
  while (auto value = receiver.recv()) {
    EXPECT_EQ(value->second, next[value->first]) << "sender " << value->first;
    next[value->first] = value->second + 1;
    ++received;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received, kSenders * kEach);
}

// Waits run on the clock given to make_channel. A 1500 ms timeout therefore advances virtual time
// by exactly 1500 ms, and no real time passes.
TEST(Channel, TimeoutsRunOnTheVirtualClock) {
  FakeClock clock;
  auto [sender, receiver] = make_channel<WorkerCommand>(clock);
  const auto start = clock.now();

  auto nothing = receiver.recv_for(1500ms);
  EXPECT_EQ(nothing.status, RecvStatus::Timeout);
  EXPECT_FALSE(nothing.value);
  EXPECT_EQ(clock.now() - start, 1500ms);

  ASSERT_TRUE(sender.send(WorkerCommand::SyncNow));
  ASSERT_TRUE(sender.send(WorkerCommand::Stop));
  auto first = receiver.recv_for(30s);
  EXPECT_EQ(first.status, RecvStatus::Received);
  EXPECT_EQ(first.value, WorkerCommand::SyncNow);
  // A zero timeout still hands over a value that is already queued.
  EXPECT_EQ(receiver.recv_for(0s).value, WorkerCommand::Stop);
  EXPECT_EQ(clock.now() - start, 1500ms) << "a waiting command costs no time";

  EXPECT_EQ(receiver.recv_for(0s).status, RecvStatus::Timeout);
  EXPECT_EQ(receiver.recv_for(250ms).status, RecvStatus::Timeout);
  // 1500 + 0 + 250 gives 1750 ms in all.
  EXPECT_EQ(clock.now() - start, 1750ms);
}

TEST(Channel, ClosedOnlyAfterTheLastSenderAndTheLastValue) {
  FakeClock clock;
  auto [sender, receiver] = make_channel<WorkerCommand>(clock);
  {
    Sender<WorkerCommand> copy = sender;
    ASSERT_TRUE(copy.send(WorkerCommand::Reload));
  }
  // The copy has already gone out of scope, so resetting this last sender closes the channel. The
  // queued Reload is still delivered first.
  sender = Sender<WorkerCommand>();
  EXPECT_EQ(receiver.recv_for(1s).value, WorkerCommand::Reload);
  const auto before = clock.now();
  EXPECT_EQ(receiver.recv_for(1s).status, RecvStatus::Closed);
  EXPECT_EQ(clock.now(), before) << "closed is known at once";
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, BlockingReceiveWakesOnASendAndOnTheLastSenderLeaving) {
  auto [sender, receiver] = make_channel<WorkerCommand>();
  std::thread late([tx = sender] {
    std::this_thread::sleep_for(20ms);
    tx.send(WorkerCommand::Pause);
  });
  EXPECT_EQ(receiver.recv(), WorkerCommand::Pause);
  late.join();
  // Once the sender is moved into the thread the test holds none, so only the thread's reset ends
  // the channel.
  std::thread leaving([tx = std::move(sender)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx = Sender<WorkerCommand>();
  });
  EXPECT_EQ(receiver.recv(), std::nullopt);
  leaving.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<WorkerCommand>();
  EXPECT_TRUE(sender.send(WorkerCommand::LocalChange));
  { Receiver<WorkerCommand> gone = std::move(receiver); }
  // A default-constructed sender belongs to no channel, so its send fails as well.
  EXPECT_FALSE(sender.send(WorkerCommand::LocalChange));
  EXPECT_FALSE(Sender<WorkerCommand>().send(WorkerCommand::Stop));
}

}  // namespace
}  // namespace vostal

/*
 * Tests the two ends of a channel, both within one thread and across two. The lifetimes of the
 * ends drive much of the behaviour: the receiver sees the end once the last sender is gone and the
 * queue is empty, and sending fails once the receiver is gone. Several tests therefore destroy an
 * end on purpose by moving it into a short-lived object.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "common/channel.hpp"

namespace common::channel {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ValuesArriveInOrderAcrossThreads) {
  auto [sender, receiver] = Channel<int>::unbounded();
  // The lambda owns the only sender, which dies with the thread, so the recv after join ends
  // instead of waiting for ever.
  std::thread producer([sender = std::move(sender)] {
    for (int i = 0; i < 1000; ++i)
      ASSERT_TRUE(sender.send(i));
  });
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(receiver.recv(), i);
  producer.join();
  // Every sender gone and nothing left: the receiver reads the end.
  EXPECT_EQ(receiver.recv(), std::nullopt);
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::disconnected);
}

TEST(Channel, EmptyIsNotTheEnd) {
  auto [sender, receiver] = Channel<std::string>::unbounded();
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::empty);
  EXPECT_EQ(receiver.recv_for(1ms).error(), TryRecvError::empty);
  Sender<std::string> copy = sender;
  { auto dropped = std::move(sender); }
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::empty); // a copy still lives
  ASSERT_TRUE(copy.send("last"));
  { auto dropped = std::move(copy); }
  EXPECT_EQ(receiver.try_recv(), "last"); // queued values outlive their senders
  EXPECT_EQ(receiver.try_recv().error(), TryRecvError::disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = Channel<std::unique_ptr<int>>::unbounded();
  ASSERT_TRUE(sender.send(std::make_unique<int>(1)));
  EXPECT_TRUE(sender.connected());
  { auto dropped = std::move(receiver); }
  EXPECT_FALSE(sender.connected());
  auto failed = sender.send(std::make_unique<int>(2));
  ASSERT_FALSE(failed);
  EXPECT_EQ(*failed.error(), 2); // the value comes back
  EXPECT_EQ(sender.try_send(std::make_unique<int>(3)).error(), TrySendError::disconnected);
}

TEST(Channel, BoundedTrySendDropsWhenFull) {
  auto [sender, receiver] = Channel<int>::bounded(2);
  EXPECT_TRUE(sender.try_send(1));
  EXPECT_TRUE(sender.try_send(2));
  // The refused 3 is not kept, which is why 4 follows 2 below.
  EXPECT_EQ(sender.try_send(3).error(), TrySendError::full);
  EXPECT_EQ(receiver.try_recv(), 1);
  EXPECT_TRUE(sender.try_send(4));
  EXPECT_EQ(receiver.try_recv(), 2);
  EXPECT_EQ(receiver.try_recv(), 4);
}

TEST(Channel, BoundedSendWaitsForRoom) {
  auto [sender, receiver] = Channel<int>::bounded(1);
  ASSERT_TRUE(sender.send(1));
  std::thread producer([&sender] { EXPECT_TRUE(sender.send(2)); }); // waits until 1 is taken
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  producer.join();
}

TEST(Channel, WaitingSendEndsWhenTheReceiverGoes) {
  auto [sender, receiver] = Channel<int>::bounded(1);
  ASSERT_TRUE(sender.send(1));
  // The optional lets the test destroy the receiver at a chosen point. The send must fail whether
  // it is already waiting or starts after the reset; if it were not woken, join would hang.
  std::optional<Receiver<int>> held(std::move(receiver));
  std::thread producer([&sender] { EXPECT_FALSE(sender.send(2)); });
  held.reset();
  producer.join();
}

} // namespace
} // namespace common::channel

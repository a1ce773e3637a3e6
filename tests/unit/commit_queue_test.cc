// The queue of a group commit: who leads, what a batch takes, who waits
// and for how long.

#include "studio/commit_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using studio::CommitQueue;
using Turn = CommitQueue::Turn;

CommitQueue::Clock::time_point In(std::chrono::milliseconds wait) {
  return CommitQueue::Clock::now() + wait;
}

// Waits until `queue` holds `size` writers.
void AwaitSize(const CommitQueue& queue, std::size_t size) {
  const auto deadline = In(10s);
  while (queue.size() != size && CommitQueue::Clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  ASSERT_EQ(queue.size(), size);
}

// Leaders in turn take the writers behind them, in their order, within
// the bounds; each writer of a finished batch is done, the first left
// behind leads next.
TEST(CommitQueueTest, LeadersTakeTheLineInOrderWithinTheBounds) {
  CommitQueue queue;
  CommitQueue::Entry leader(10, In(60s));
  ASSERT_EQ(queue.Join(leader), Turn::kLead);
  std::vector<std::unique_ptr<CommitQueue::Entry>> entries;
  std::vector<std::future<Turn>> turns;
  for (std::size_t bytes : {10, 10, 10, 50, 10}) {
    entries.push_back(std::make_unique<CommitQueue::Entry>(bytes, In(60s)));
    CommitQueue::Entry* entry = entries.back().get();
    turns.push_back(std::async(std::launch::async, [&queue, entry] { return queue.Join(*entry); }));
    AwaitSize(queue, entries.size() + 1);  // joined in this order
  }
  // At most 3 writers.
  std::vector<CommitQueue::Entry*> batch = queue.Take(3, 1000);
  EXPECT_EQ(batch, (std::vector<CommitQueue::Entry*>{&leader, entries[0].get(), entries[1].get()}));
  EXPECT_EQ(turns[0].wait_for(50ms), std::future_status::timeout) << "done before its batch";
  queue.Finish(batch);
  EXPECT_EQ(turns[0].get(), Turn::kDone);
  EXPECT_EQ(turns[1].get(), Turn::kDone);
  EXPECT_EQ(turns[2].get(), Turn::kLead);
  // At most 40 bytes: the leader's 10, not the 50 behind it, nor what is
  // behind that.
  batch = queue.Take(256, 40);
  EXPECT_EQ(batch, std::vector<CommitQueue::Entry*>{entries[2].get()});
  queue.Finish(batch);
  EXPECT_EQ(turns[3].get(), Turn::kLead);
  // A leader larger than the bound goes alone.
  batch = queue.Take(256, 40);
  EXPECT_EQ(batch, std::vector<CommitQueue::Entry*>{entries[3].get()});
  queue.Finish(batch);
  EXPECT_EQ(turns[4].get(), Turn::kLead);
  queue.Finish(queue.Take(256, 40));
  EXPECT_EQ(queue.size(), 0u);
}

// A writer no batch took up leaves the line at its deadline; one that a
// batch took waits for that batch, past its deadline.
TEST(CommitQueueTest, OnlyWritersNoBatchTookGiveUpAtTheirDeadline) {
  CommitQueue queue;
  CommitQueue::Entry leader(1, In(60s));
  ASSERT_EQ(queue.Join(leader), Turn::kLead);
  CommitQueue::Entry taken(1, In(500ms));
  auto taken_turn = std::async(std::launch::async, [&] { return queue.Join(taken); });
  AwaitSize(queue, 2);
  CommitQueue::Entry left(1, In(500ms));
  auto left_turn = std::async(std::launch::async, [&] { return queue.Join(left); });
  AwaitSize(queue, 3);
  const std::vector<CommitQueue::Entry*> batch = queue.Take(2, 100);
  // Past both deadlines once this one has given up.
  EXPECT_EQ(left_turn.get(), Turn::kTimedOut);
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(taken_turn.wait_for(50ms), std::future_status::timeout);
  queue.Finish(batch);
  EXPECT_EQ(taken_turn.get(), Turn::kDone);
  EXPECT_EQ(queue.size(), 0u);
}

// A leader waits, up to its linger, for as many writers as the last batch
// took, and takes them all; with fewer coming it takes what it has once
// the linger is over.
TEST(CommitQueueTest, ALeaderWaitsBrieflyForAsManyAsTheLastBatchTook) {
  CommitQueue queue;
  CommitQueue::Entry first(1, In(60s));
  ASSERT_EQ(queue.Join(first), Turn::kLead);
  CommitQueue::Entry a(1, In(60s)), b(1, In(60s));
  auto a_turn = std::async(std::launch::async, [&] { return queue.Join(a); });
  AwaitSize(queue, 2);
  auto b_turn = std::async(std::launch::async, [&] { return queue.Join(b); });
  AwaitSize(queue, 3);
  queue.Finish(queue.Take(10, 100));  // a batch of 3
  ASSERT_EQ(a_turn.get(), Turn::kDone);
  ASSERT_EQ(b_turn.get(), Turn::kDone);

  CommitQueue::Entry second(1, In(60s)), c(1, In(60s)), d(1, In(60s));
  ASSERT_EQ(queue.Join(second), Turn::kLead);
  auto late = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(50ms);
    auto c_turn = std::async(std::launch::async, [&] { return queue.Join(c); });
    AwaitSize(queue, 2);
    std::this_thread::sleep_for(50ms);
    auto d_turn = std::async(std::launch::async, [&] { return queue.Join(d); });
    return c_turn.get() == Turn::kDone && d_turn.get() == Turn::kDone;
  });
  std::vector<CommitQueue::Entry*> batch = queue.Take(10, 100, 10s);
  EXPECT_EQ(batch, (std::vector<CommitQueue::Entry*>{&second, &c, &d}));
  queue.Finish(batch);
  EXPECT_TRUE(late.get());

  CommitQueue::Entry alone(1, In(60s));
  ASSERT_EQ(queue.Join(alone), Turn::kLead);
  const auto began = CommitQueue::Clock::now();
  batch = queue.Take(10, 100, 50ms);
  EXPECT_GE(CommitQueue::Clock::now() - began, 50ms);
  EXPECT_EQ(batch, std::vector<CommitQueue::Entry*>{&alone});
  queue.Finish(batch);
}

}  // namespace

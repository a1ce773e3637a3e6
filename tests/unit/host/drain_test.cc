// The bookkeeping of requests in flight that a stop waits for.

#include "host/drain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using studio_host::Drain;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

constexpr auto kStale = 60s;

TEST(DrainTest, ARequestIsInFlightFromItsFirstByteToItsWrittenAnswer) {
  Drain drain;
  int slot = 0;
  drain.Began(&slot);
  EXPECT_THAT(drain.InFlight(kStale),
              ElementsAre(MatchesRegex("a request, still arriving after .*")));
  drain.Arrived(&slot, "POST", "/api/studio/upload\n");
  EXPECT_THAT(
      drain.InFlight(kStale),
      ElementsAre(MatchesRegex(R"(POST /api/studio/upload\\x0A, still arriving after .*)")));
  const auto token = drain.Handling(&slot, {nullptr, 7}).token;
  EXPECT_THAT(drain.InFlight(kStale), ElementsAre(MatchesRegex(".*, being handled after .*")));
  EXPECT_EQ(drain.Counted(kStale).handling, 1u);
  drain.Answered(&slot, token);
  EXPECT_THAT(drain.InFlight(kStale), IsEmpty());
}

// The next request of a keep-alive connection may begin while the answer
// before it is still being written.
TEST(DrainTest, AnAnswerWrittenLateLeavesTheNextRequestInFlight) {
  Drain drain;
  int slot = 0;
  drain.Began(&slot);
  const auto first = drain.Handling(&slot, {nullptr, 7}).token;
  drain.Began(&slot);
  drain.Answered(&slot, first);
  EXPECT_EQ(drain.Counted(kStale).arriving, 1u);
  drain.Answered(&slot, drain.Handling(&slot, {nullptr, 7}).token);
  EXPECT_THAT(drain.InFlight(kStale), IsEmpty());
}

TEST(DrainTest, AClosedConnectionTakesItsRequestAlong) {
  Drain drain;
  int slot = 0;
  drain.Began(&slot);
  drain.Answered(&slot, drain.Handling(&slot, {nullptr, 7}).token);
  drain.Began(&slot);  // the client goes away in the middle of this one
  drain.Closed({nullptr, 7});
  EXPECT_THAT(drain.InFlight(kStale), IsEmpty());

  // The slot's memory serves another connection next.
  drain.Began(&slot);
  const auto token = drain.Handling(&slot, {nullptr, 8}).token;
  drain.Closed({nullptr, 7});  // late news of the old one changes nothing
  EXPECT_EQ(drain.Counted(kStale).handling, 1u);
  drain.Answered(&slot, token);
  EXPECT_THAT(drain.InFlight(kStale), IsEmpty());
}

// Each event loop numbers its connections from 1.
TEST(DrainTest, ConnectionsOfTwoLoopsWithOneNumberAreTwo) {
  Drain drain;
  int loop_a = 0, loop_b = 0, slot_a = 0, slot_b = 0;
  drain.Began(&slot_a);
  static_cast<void>(drain.Handling(&slot_a, {&loop_a, 1}));
  drain.Began(&slot_b);
  static_cast<void>(drain.Handling(&slot_b, {&loop_b, 1}));
  drain.Closed({&loop_b, 1});
  EXPECT_EQ(drain.Counted(kStale).handling, 1u);
  drain.Closed({&loop_a, 1});
  EXPECT_THAT(drain.InFlight(kStale), IsEmpty());
}

// A connection that closes before any request of it was handled is not
// known by its id: its request is left out once older than the read timeout.
TEST(DrainTest, ArrivingLongerThanTheReadTimeoutIsLeftOut) {
  Drain drain;
  int slot = 0;
  drain.Began(&slot);
  std::this_thread::sleep_for(5ms);
  EXPECT_THAT(drain.InFlight(1ms), IsEmpty());
  EXPECT_EQ(drain.Counted(1ms).arriving, 0u);
  EXPECT_EQ(drain.InFlight(kStale).size(), 1u);
}

TEST(DrainTest, StoppingIsMarkedOnce) {
  Drain drain;
  EXPECT_FALSE(drain.stopping());
  EXPECT_TRUE(drain.BeginStopping());
  EXPECT_FALSE(drain.BeginStopping());
  EXPECT_TRUE(drain.stopping());
}

}  // namespace

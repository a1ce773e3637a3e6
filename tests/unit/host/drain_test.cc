// The bookkeeping of requests in flight that a stop waits for.

#include "host/ops/drain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using studio_host::Drain;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::MatchesRegex;

TEST(DrainTest, ARequestIsInFlightFromItsFirstByteToItsWrittenAnswer) {
  Drain drain;
  int connection = 0;
  drain.Began(&connection);
  EXPECT_THAT(drain.InFlight(), ElementsAre(MatchesRegex("a request, still arriving after .*")));
  drain.Arrived(&connection, "POST", "/api/studio/upload\n");
  EXPECT_THAT(
      drain.InFlight(),
      ElementsAre(MatchesRegex(R"(POST /api/studio/upload\\x0A, still arriving after .*)")));
  EXPECT_EQ(drain.Counted().arriving, 1u);
  const auto token = drain.Handling(&connection).token;
  EXPECT_THAT(drain.InFlight(), ElementsAre(MatchesRegex(".*, being handled after .*")));
  EXPECT_EQ(drain.Counted().handling, 1u);
  drain.Answered(&connection, token);
  EXPECT_THAT(drain.InFlight(), IsEmpty());
}

// The next request of a keep-alive connection may begin while the answer
// before it is still being written.
TEST(DrainTest, AnAnswerWrittenLateLeavesTheNextRequestInFlight) {
  Drain drain;
  int connection = 0;
  drain.Began(&connection);
  const auto first = drain.Handling(&connection).token;
  drain.Began(&connection);
  drain.Answered(&connection, first);
  EXPECT_EQ(drain.Counted().arriving, 1u);
  drain.Answered(&connection, drain.Handling(&connection).token);
  EXPECT_THAT(drain.InFlight(), IsEmpty());
}

TEST(DrainTest, AClosedConnectionTakesItsRequestAlong) {
  Drain drain;
  int quiet = 0, busy = 0;
  drain.Began(&quiet);  // a client that goes away before its request is whole
  drain.Began(&busy);
  const auto token = drain.Handling(&busy).token;
  drain.Closed(&quiet);
  EXPECT_THAT(drain.InFlight(), ElementsAre(MatchesRegex("a request, being handled after .*")));
  drain.Closed(&busy);
  drain.Answered(&busy, token);  // written into a closed connection
  EXPECT_THAT(drain.InFlight(), IsEmpty());
}

TEST(DrainTest, StoppingIsMarkedOnce) {
  Drain drain;
  EXPECT_FALSE(drain.stopping());
  EXPECT_TRUE(drain.BeginStopping());
  EXPECT_FALSE(drain.BeginStopping());
  EXPECT_TRUE(drain.stopping());
}

}  // namespace

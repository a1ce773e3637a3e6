// The cache of answers made from files: what it keeps, for which version,
// and within which bound.

#include "routes/answer_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using studio::storage::FileVersion;
using studio_service::AnswerCache;
using namespace std::chrono_literals;

const auto kNow = std::chrono::system_clock::time_point(1'700'000'000s);

// A version whose file last changed `ago` before kNow.
FileVersion ChangedAgo(std::chrono::nanoseconds ago, std::uint64_t file = 1) {
  const std::int64_t at = (kNow - ago).time_since_epoch() / 1ns;
  return FileVersion{7, file, 10, at, at};
}

TEST(AnswerCacheTest, KeepsOnlyAnswersOfFilesThatStoodUnchanged) {
  AnswerCache cache;
  cache.Keep("fresh", ChangedAgo(AnswerCache::kSettled - 1ms), "a", kNow);
  EXPECT_FALSE(cache.Find("fresh"));
  // A modification time in the future (a clock set wrong, a touch) is no
  // settled file either.
  FileVersion future = ChangedAgo(AnswerCache::kSettled);
  future.modified_ns = (kNow + 1h).time_since_epoch() / 1ns;
  cache.Keep("future", future, "a", kNow);
  EXPECT_FALSE(cache.Find("future"));

  cache.Keep("p", ChangedAgo(AnswerCache::kSettled), "answer of p", kNow);
  const auto kept = cache.Find("p");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept->answer, "answer of p");
  EXPECT_EQ(kept->version, ChangedAgo(AnswerCache::kSettled));

  // A newer answer of p replaces the old; one whose file changed just now
  // drops it.
  cache.Keep("p", ChangedAgo(1min, 2), "second", kNow);
  EXPECT_EQ(*cache.Find("p")->answer, "second");
  EXPECT_EQ(cache.Find("p")->version.file, 2u);
  cache.Keep("p", ChangedAgo(0s, 3), "third", kNow);
  EXPECT_FALSE(cache.Find("p"));
}

TEST(AnswerCacheTest, HoldsNoMoreThanItsBound) {
  AnswerCache cache(/*max_bytes=*/10, /*max_answer_bytes=*/6);
  cache.Keep("large", ChangedAgo(1h), "1234567", kNow);
  EXPECT_FALSE(cache.Find("large"));
  for (const char* key : {"a", "b", "c", "d"}) cache.Keep(key, ChangedAgo(1h), "1234", kNow);
  int held = 0;
  for (const char* key : {"a", "b", "c", "d"}) held += cache.Find(key) ? 1 : 0;
  EXPECT_EQ(held, 2);
  EXPECT_TRUE(cache.Find("d"));  // the newest stays
  // A replaced answer frees its room.
  cache.Keep("d", ChangedAgo(1h), "123456", kNow);
  EXPECT_EQ(*cache.Find("d")->answer, "123456");
}

}  // namespace

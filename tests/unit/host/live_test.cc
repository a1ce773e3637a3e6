/*
 * Checks that a value set in Live is seen at the next read, also from another thread, that a new
 * instance does not answer with an older one's value, and that reads during sets get one whole
 * value.
 */
#include "host/config/live.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using studio_host::Live;

TEST(LiveTest, ReadersSeeEachSetAtTheirNextRead) {
  Live<std::string> value("first");
  EXPECT_EQ(value.get(), "first");
  value.set("second");
  EXPECT_EQ(value.get(), "second");
  std::string seen;
  std::thread([&] { seen = value.get(); }).join();
  EXPECT_EQ(seen, "second");
}

// A thread's last read belongs to its instance: one made where another
// stood does not answer the other's value.
TEST(LiveTest, AnInstanceInAnotherOnesPlaceHasItsOwnValue) {
  for (int i = 0; i < 10; ++i) {
    // Each round's instance most likely takes the same stack address, so a per-thread cache keyed
    // by address alone would answer i - 1.
    Live<int> value(i);
    EXPECT_EQ(value.get(), i);
  }
}

TEST(LiveTest, ReadsDuringSetsSeeOneWholeValue) {
  Live<std::vector<int>> value(std::vector<int>(100, 0));
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::atomic<int> torn{0};
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const std::vector<int>& v = value.get();
        // Each vector set holds 100 equal numbers, so an element unlike the first means two sets
        // were mixed.
        for (int x : v) torn += x != v.front();
      }
    });
  }
  for (int i = 1; i <= 200; ++i) value.set(std::vector<int>(100, i));
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(value.get().front(), 200);
}

}  // namespace

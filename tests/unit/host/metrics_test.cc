// The metrics' counts as the text format shows them.

#include "host/ops/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using std::chrono::milliseconds;
using studio_host::Metrics;
using testing::HasSubstr;

// Threads count in stripes of their own; the text shows their sum, also
// when there are more threads than stripes.
TEST(MetricsTest, CountsFromManyThreadsAddUpExactly) {
  // Only /api/config is named here, so requests to /nowhere are expected under the route "other".
  Metrics metrics({"/api/config"});
  // The counter has a line even before the first failure. The newline in front ties the match to
  // the start of a line.
  EXPECT_THAT(metrics.Render(0, 0), HasSubstr("\nstudio_auth_failures_total 0\n"));
  // 20 threads with 500 rounds each make 10000 calls of each kind.
  constexpr int kThreads = 20;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&metrics] {
      for (int i = 0; i < kEach; ++i) {
        metrics.Record("/api/config", 200, milliseconds(2), 10);
        metrics.Record("/nowhere", 404, milliseconds(20), 1);
        metrics.AuthFailed();
      }
    });
  }
  // The exact sums below hold only once all threads have finished, so the text is rendered after
  // the joins.
  for (std::thread& t : threads) t.join();
  const std::string text = metrics.Render(0, 0);
  EXPECT_THAT(text, HasSubstr("studio_http_requests_total{route=\"/api/config\",status=\"200\"} "
                              "10000\n"));
  EXPECT_THAT(text,
              HasSubstr("studio_http_requests_total{route=\"other\",status=\"404\"} 10000\n"));
  // Each request took 2 ms: above the 0.001 s bound, so this bucket stays at 0, and below 0.0025
  // s, so the next one holds all 10000.
  EXPECT_THAT(text, HasSubstr("studio_http_request_duration_seconds_bucket{route=\"/api/config\","
                              "le=\"0.001\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("studio_http_request_duration_seconds_bucket{route=\"/api/config\","
                              "le=\"0.0025\"} 10000\n"));
  // 10000 requests of 0.002 s add up to 20 s.
  EXPECT_THAT(text,
              HasSubstr("studio_http_request_duration_seconds_sum{route=\"/api/config\"} 20\n"));
  EXPECT_THAT(text,
              HasSubstr("studio_http_request_duration_seconds_count{route=\"other\"} 10000\n"));
  // 10000 answers of 10 bytes give 100000.
  EXPECT_THAT(text,
              HasSubstr("studio_http_response_body_bytes_total{route=\"/api/config\"} 100000\n"));
  EXPECT_THAT(text, HasSubstr("studio_http_response_body_bytes_total{route=\"other\"} 10000\n"));
  EXPECT_THAT(text, HasSubstr("\nstudio_auth_failures_total 10000\n"));
}

}  // namespace

// The host's metrics, kept in atomic counters and written in the Prometheus
// text format (version 0.0.4): requests by route and status, a latency
// histogram and answer bytes by route, open connections, requests in
// flight, bodies refused for their size, failed attempts to sign in.

#ifndef STUDIO_HOST_OPS_METRICS_H_
#define STUDIO_HOST_OPS_METRICS_H_

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace studio_host {

// The label of requests no route answered (404, 405, OPTIONS).
inline constexpr char kOtherRoute[] = "other";

class Metrics {
 public:
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                      0.05,   0.1,   0.25,   0.5,   1,    5};

  // `routes`: the labels requests are counted under; any other route
  // counts as kOtherRoute.
  explicit Metrics(const std::vector<std::string>& routes);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // One answered request; safe from any thread, without a lock. Each
  // thread counts in a stripe of its own (up to kStripes threads), so that
  // event loops do not share the cache lines of their counters.
  void Record(std::string_view route, int status, std::chrono::nanoseconds took,
              std::uint64_t body_bytes);
  // One failed attempt to sign in (host/auth/).
  void AuthFailed() { auth_failures_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionOpened() { open_connections_.fetch_add(1, std::memory_order_relaxed); }
  void ConnectionClosed() { open_connections_.fetch_sub(1, std::memory_order_relaxed); }

  // Every metric in the text format, ending in a line end, with the
  // requests in flight now, which the caller counts.
  [[nodiscard]] std::string Render(std::size_t arriving, std::size_t handling) const;

 private:
  static constexpr std::size_t kStripes = 8;
  struct Route;
  struct Stripe;
  // The index of `route` in labels_; the last one is kOtherRoute.
  [[nodiscard]] std::size_t Find(std::string_view route) const;
  // The sum over the stripes of one counter of route `r`.
  template <typename Counter>
  [[nodiscard]] std::uint64_t Sum(std::size_t r, Counter counter) const;

  std::vector<std::string> labels_;
  std::vector<std::unique_ptr<Stripe>> stripes_;  // kStripes of them
  std::atomic<std::int64_t> open_connections_{0};
  std::atomic<std::uint64_t> bodies_refused_{0};
  std::atomic<std::uint64_t> auth_failures_{0};
};

// The process_* families of the Prometheus conventions for `stats`, in the
// same format: CPU seconds, resident and virtual memory, open and maximum
// descriptors, start time. A value the system did not tell is left out.
void AppendProcessMetrics(const platform::ProcessStats& stats, std::string* out);

// The Content-Type of Render()'s text.
inline constexpr char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_METRICS_H_

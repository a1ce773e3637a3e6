/*
 * Counts answered requests in relaxed atomic counters and writes them as Prometheus text. Each
 * stripe holds a full set of counters for every label; Record() adds to the stripe of the calling
 * thread, and Render() sums the stripes for each value. Recording goes on while Render() reads, so
 * figures within one output can be a few requests apart. Open connections, refused bodies and
 * failed sign-ins are single counters outside the stripes.
 */
#include "host/ops/metrics.h"

#include <cstdio>

#include "host/config/options.h"

namespace studio_host {
namespace {

constexpr int kFirstStatus = 100;
constexpr int kStatuses = 500;  // 100 to 599

// A label value in quotes, escaped as the text format asks.
std::string Label(std::string_view value) {
  // The value a"b comes out as "a\"b", outer quotes included; a raw line end would break the
  // sample's line in two.
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out.push_back(c);
    }
  }
  return out + "\"";
}

void Family(const char* name, const char* type, const char* help, std::string* out) {
  *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

void Sample(const std::string& name_and_labels, std::uint64_t value, std::string* out) {
  *out += name_and_labels + " " + std::to_string(value) + "\n";
}

std::string Seconds(double value) {
  char text[32];
  // Nine significant digits print the bucket bounds as they are written in kBuckets, 0.0025 as
  // 0.0025 and not with binary rounding noise, so the `le` labels stay readable and stable.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

void Gauge(const char* name, const char* type, const char* help, double value, std::string* out) {
  // A negative value stands for one the system did not tell. Returning before Family() keeps a
  // heading without a sample out of the text.
  if (value < 0) return;
  Family(name, type, help, out);
  char text[64];
  // Seventeen significant digits carry a double exactly. With nine, a memory size of 12345678901
  // bytes would print as 1.23456789e+10.
  std::snprintf(text, sizeof text, "%.17g", value);
  *out += std::string(name) + " " + text + "\n";
}

}  // namespace

void AppendProcessMetrics(const platform::ProcessStats& stats, std::string* out) {
  Gauge("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
        stats.cpu_seconds, out);
  Gauge("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
        stats.resident_bytes, out);
  Gauge("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
        stats.virtual_bytes, out);
  Gauge("process_open_fds", "gauge", "Number of open file descriptors.", stats.open_descriptors,
        out);
  Gauge("process_max_fds", "gauge", "Maximum number of open file descriptors.",
        stats.max_descriptors, out);
  Gauge("process_start_time_seconds", "gauge",
        "Start time of the process since unix epoch in seconds.", stats.start_time_seconds, out);
}

struct Metrics::Route {
  std::array<std::atomic<std::uint64_t>, kStatuses> by_status{};
  // Each slot counts only the requests of its own range; Render() makes them cumulative.
  std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets{};  // last: above all
  std::atomic<std::uint64_t> nanoseconds{0};
  std::atomic<std::uint64_t> body_bytes{0};
};

// Aligned so that no two stripes share a cache line.
struct alignas(64) Metrics::Stripe {
  // `routes` must be the size of labels_, since Record() and Sum() index this array by a position
  // in labels_ without a check.
  explicit Stripe(std::size_t routes) : routes(new Route[routes]()) {}
  std::unique_ptr<Route[]> routes;
};

Metrics::Metrics(const std::vector<std::string>& routes) : labels_(routes) {
  // Added last because Find() falls back to the last index, and before the stripes are made so
  // that each has counters for it too.
  labels_.emplace_back(kOtherRoute);
  for (std::size_t i = 0; i < kStripes; ++i)
    stripes_.push_back(std::make_unique<Stripe>(labels_.size()));
}

// Defined here because Stripe and Route are complete only in this file, and unique_ptr needs the
// complete type to delete it.
Metrics::~Metrics() = default;

std::size_t Metrics::Find(std::string_view route) const {
  for (std::size_t i = 0; i + 1 < labels_.size(); ++i) {
    if (labels_[i] == route) return i;
  }
  return labels_.size() - 1;
}

void Metrics::Record(std::string_view route, int status, std::chrono::nanoseconds took,
                     std::uint64_t body_bytes) {
  // Threads take stripes in the order they first count: the event loops,
  // started together, each get one of their own.
  static std::atomic<std::size_t> threads_seen{0};
  // Taken once per thread and kept for its life. The ninth thread gets 8 % 8 = 0 and shares the
  // first stripe; the sums stay right because the counters are atomic.
  thread_local const std::size_t stripe = threads_seen.fetch_add(1) % kStripes;
  Route& r = stripes_[stripe]->routes[Find(route)];
  constexpr auto kRelaxed = std::memory_order_relaxed;
  // A status outside 100 to 599 has no slot here, but the request still counts in the histogram
  // and the body bytes.
  if (status >= kFirstStatus && status < kFirstStatus + kStatuses) {
    r.by_status[status - kFirstStatus].fetch_add(1, kRelaxed);
  }
  const double seconds = std::chrono::duration<double>(took).count();
  // The first bound not below the time wins, as `le` means less or equal: 0.003 s passes 0.0005,
  // 0.001 and 0.0025 and lands in index 3, the 0.005 bucket. Anything above 5 s ends at index 12,
  // the extra slot.
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  r.buckets[bucket].fetch_add(1, kRelaxed);
  // A negative duration would wrap to a huge unsigned number and spoil the sum for good, so it
  // adds 0.
  r.nanoseconds.fetch_add(took.count() > 0 ? static_cast<std::uint64_t>(took.count()) : 0,
                          kRelaxed);
  r.body_bytes.fetch_add(body_bytes, kRelaxed);
  if (status == 413) bodies_refused_.fetch_add(1, kRelaxed);
}

// `counter` picks one atomic of a Route and must return it by reference, as atomics cannot be
// copied; hence the `const auto&` results of the lambdas in Render().
template <typename Counter>
std::uint64_t Metrics::Sum(std::size_t r, Counter counter) const {
  std::uint64_t sum = 0;
  for (const auto& stripe : stripes_)
    sum += counter(stripe->routes[r]).load(std::memory_order_relaxed);
  return sum;
}

std::string Metrics::Render(std::size_t arriving, std::size_t handling) const {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  std::string out;
  out.reserve(8192);

  Family("studio_http_requests_total", "counter", "Requests answered, by route and status.", &out);
  for (std::size_t r = 0; r < labels_.size(); ++r) {
    for (int i = 0; i < kStatuses; ++i) {
      const std::uint64_t count = Sum(
          r, [i](const Route& c) -> const auto& { return c.by_status[i]; });
      // Statuses that never occurred are left out; otherwise each route would write 500 lines.
      if (count == 0) continue;
      Sample("studio_http_requests_total{route=" + Label(labels_[r]) + ",status=\"" +
                 std::to_string(kFirstStatus + i) + "\"}",
             count, &out);
    }
  }

  Family("studio_http_request_duration_seconds", "histogram",
         "Time from a request's first byte to its answer's last, by route.", &out);
  for (std::size_t r = 0; r < labels_.size(); ++r) {
    const std::string route = "route=" + Label(labels_[r]);
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
      // The format wants each bucket to include the smaller ones: slots of 2, 0 and 3 are written
      // as 2, 2 and 5.
      cumulative += Sum(
          r, [b](const Route& c) -> const auto& { return c.buckets[b]; });
      const std::string le = b < kBuckets.size() ? Seconds(kBuckets[b]) : "+Inf";
      Sample("studio_http_request_duration_seconds_bucket{" + route + ",le=\"" + le + "\"}",
             cumulative, &out);
    }
    out += "studio_http_request_duration_seconds_sum{" + route + "} " +
           Seconds(static_cast<double>(Sum(
                       r, [](const Route& c) -> const auto& { return c.nanoseconds; })) /
                   1e9) +
           "\n";
    // After the +Inf bucket the running total is the count. Using it, not a second sum, keeps the
    // two equal while requests are being recorded.
    Sample("studio_http_request_duration_seconds_count{" + route + "}", cumulative, &out);
  }

  Family("studio_http_response_body_bytes_total", "counter",
         "Bytes of answer bodies sent, by route.", &out);
  for (std::size_t r = 0; r < labels_.size(); ++r) {
    Sample("studio_http_response_body_bytes_total{route=" + Label(labels_[r]) + "}",
           Sum(
               r, [](const Route& c) -> const auto& { return c.body_bytes; }),
           &out);
  }

  Family("studio_http_connections_open", "gauge", "Client connections open now.", &out);
  // Written without Sample(), which takes an unsigned value, because this counter is signed.
  out += "studio_http_connections_open " + std::to_string(open_connections_.load(kRelaxed)) + "\n";

  Family("studio_http_requests_in_flight", "gauge",
         "Requests begun and not yet answered: still arriving, or being handled.", &out);
  Sample("studio_http_requests_in_flight{state=\"arriving\"}", arriving, &out);
  Sample("studio_http_requests_in_flight{state=\"handling\"}", handling, &out);

  Family("studio_http_request_bodies_refused_total", "counter",
         "Request bodies refused for their size (413).", &out);
  Sample("studio_http_request_bodies_refused_total", bodies_refused_.load(kRelaxed), &out);

  Family("studio_auth_failures_total", "counter",
         "Attempts to sign in with wrong or malformed credentials.", &out);
  Sample("studio_auth_failures_total", auth_failures_.load(kRelaxed), &out);

  Family("studio_host_info", "gauge", "The running host; its version as a label.", &out);
  Sample(std::string("studio_host_info{version=") + Label(kVersion) + "}", 1, &out);
  return out;
}

}  // namespace studio_host

/*
 * Counts answered requests per route in atomic counters and writes them out as text for a metrics
 * scraper. Record is the writing side: it finds the route's row and adds to its status, duration
 * and size counters. Render reads the same rows and adds the two in-flight figures its caller
 * passes in. The rows are made in the constructor and their number does not change here
 * afterwards, which is why the lookup takes no lock. The atomics are relaxed, so a text rendered
 * during traffic may hold one part of a request and not yet another.
 */
#include "host/metrics.h"

#include <cstdio>

#include "host/cli.h"

namespace studio_host {
namespace {

// A status is stored at its distance from this: 404 goes to slot 304.
constexpr int kFirstStatus = 100;
constexpr int kStatuses = 500;  // 100 to 599

// A label value in quotes, escaped as the text format asks.
std::string Label(std::string_view value) {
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

// Writes the two header lines of a metric, so it has to run before that metric's samples.
void Family(const char* name, const char* type, const char* help, std::string* out) {
  *out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

// The caller passes the name with its label braces already built and the label values escaped.
void Sample(const std::string& name_and_labels, std::uint64_t value, std::string* out) {
  *out += name_and_labels + " " + std::to_string(value) + "\n";
}

// Nine significant digits without trailing zeros: 0.25 stays 0.25 and 2.0 becomes 2. The longest
// such text fits well within 32 bytes.
std::string Seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

// Atomics can be neither copied nor moved, so the rows sit behind pointers and the vector can grow
// while it is filled.
struct Metrics::Route {
  explicit Route(std::string l) : label(std::move(l)) {}

  const std::string label;
  std::array<std::atomic<std::uint64_t>, kStatuses> by_status{};
  std::array<std::atomic<std::uint64_t>, kBuckets.size() + 1> buckets{};  // last: above all
  std::atomic<std::uint64_t> nanoseconds{0};
  std::atomic<std::uint64_t> body_bytes{0};
};

Metrics::Metrics(const std::vector<std::string>& routes) {
  for (const std::string& route : routes) routes_.push_back(std::make_unique<Route>(route));
  // The catch-all row must come last: Find leaves the last row out of its search and falls back to
  // it.
  routes_.push_back(std::make_unique<Route>(kOtherRoute));
}

// Defined here, where Route is a complete type, as the owning pointers need it to delete the rows.
Metrics::~Metrics() = default;

// Linear search by exact label. A name that is not listed shares the last row, so unknown routes
// cannot add rows; with an empty route list that row takes everything.
Metrics::Route& Metrics::Find(std::string_view route) {
  for (std::size_t i = 0; i + 1 < routes_.size(); ++i) {
    if (routes_[i]->label == route) return *routes_[i];
  }
  return *routes_.back();
}

void Metrics::Record(std::string_view route, int status, std::chrono::nanoseconds took,
                     std::uint64_t body_bytes) {
  Route& r = Find(route);
  constexpr auto kRelaxed = std::memory_order_relaxed;
  // Guards the array index. A status outside 100 to 599 gets no status count but still adds to
  // duration and bytes, so the histogram count can exceed the sum over statuses.
  if (status >= kFirstStatus && status < kFirstStatus + kStatuses) {
    r.by_status[status - kFirstStatus].fetch_add(1, kRelaxed);
  }
  const double seconds = std::chrono::duration<double>(took).count();
  // Stops at the first bound not below the duration, so the bounds must ascend and each includes
  // its own value. With bounds 0.1 and 0.5, 0.1 goes to slot 0, 0.3 to slot 1 and 0.7 to slot 2,
  // the extra one.
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  r.buckets[bucket].fetch_add(1, kRelaxed);
  // A negative duration adds zero; cast to unsigned it would become a huge number and ruin the
  // sum.
  r.nanoseconds.fetch_add(took.count() > 0 ? static_cast<std::uint64_t>(took.count()) : 0,
                          kRelaxed);
  r.body_bytes.fetch_add(body_bytes, kRelaxed);
  if (status == 413) bodies_refused_.fetch_add(1, kRelaxed);
}

std::string Metrics::Render(std::size_t arriving, std::size_t handling) const {
  constexpr auto kRelaxed = std::memory_order_relaxed;
  std::string out;
  out.reserve(8192);

  Family("studio_http_requests_total", "counter", "Requests answered, by route and status.", &out);
  for (const auto& r : routes_) {
    for (int i = 0; i < kStatuses; ++i) {
      const std::uint64_t count = r->by_status[i].load(kRelaxed);
      // Leaves out statuses not seen yet, which would otherwise make 500 lines for each route.
      if (count == 0) continue;
      Sample("studio_http_requests_total{route=" + Label(r->label) + ",status=\"" +
                 std::to_string(kFirstStatus + i) + "\"}",
             count, &out);
    }
  }

  Family("studio_http_request_duration_seconds", "histogram",
         "Time from a request's first byte to its answer's last, by route.", &out);
  for (const auto& r : routes_) {
    const std::string route = "route=" + Label(r->label);
    std::uint64_t cumulative = 0;
    for (std::size_t b = 0; b <= kBuckets.size(); ++b) {
      // Record raises one slot per request, while the format wants each bucket to include the
      // smaller ones: slots 3, 2, 1 are written as 3, 5, 6.
      cumulative += r->buckets[b].load(kRelaxed);
      const std::string le = b < kBuckets.size() ? Seconds(kBuckets[b]) : "+Inf";
      Sample("studio_http_request_duration_seconds_bucket{" + route + ",le=\"" + le + "\"}",
             cumulative, &out);
    }
    out += "studio_http_request_duration_seconds_sum{" + route + "} " +
           Seconds(static_cast<double>(r->nanoseconds.load(kRelaxed)) / 1e9) + "\n";
    // Reuses the running total, so the count equals the +Inf bucket even when requests are
    // recorded meanwhile.
    Sample("studio_http_request_duration_seconds_count{" + route + "}", cumulative, &out);
  }

  Family("studio_http_response_body_bytes_total", "counter",
         "Bytes of answer bodies sent, by route.", &out);
  for (const auto& r : routes_) {
    Sample("studio_http_response_body_bytes_total{route=" + Label(r->label) + "}",
           r->body_bytes.load(kRelaxed), &out);
  }

  Family("studio_http_connections_open", "gauge", "Client connections open now.", &out);
  out += "studio_http_connections_open " + std::to_string(open_connections_.load(kRelaxed)) + "\n";

  Family("studio_http_requests_in_flight", "gauge",
         "Requests begun and not yet answered: still arriving, or being handled.", &out);
  Sample("studio_http_requests_in_flight{state=\"arriving\"}", arriving, &out);
  Sample("studio_http_requests_in_flight{state=\"handling\"}", handling, &out);

  Family("studio_http_request_bodies_refused_total", "counter",
         "Request bodies refused for their size (413).", &out);
  Sample("studio_http_request_bodies_refused_total", bodies_refused_.load(kRelaxed), &out);

  Family("studio_host_info", "gauge", "The running host; its version as a label.", &out);
  Sample(std::string("studio_host_info{version=") + Label(kVersion) + "}", 1, &out);
  return out;
}

}  // namespace studio_host

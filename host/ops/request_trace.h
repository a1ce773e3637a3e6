// What the host keeps of one request from its first byte until its answer
// is written, and where it goes then: the access log and the metrics.

#ifndef STUDIO_HOST_OPS_REQUEST_TRACE_H_
#define STUDIO_HOST_OPS_REQUEST_TRACE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace studio_host {

class AccessLog;
class Metrics;

struct RequestTrace {
  std::chrono::steady_clock::time_point began;  // when its first byte was parsed
  std::string remote_address;
  std::string method;
  std::string target;    // as sent, with the query
  std::string protocol;  // "HTTP/1.1"
  std::string referer;   // headers; empty when absent
  std::string user_agent;
  std::string forwarded_for;
  std::string request_id;
  std::string user;  // who signed in (host/auth/); empty for nobody
  // The route it was answered by, the metrics label: a rule of the route
  // table or of the host's own routes; empty for none.
  std::string_view route;
  int status = 0;
  std::uint64_t body_bytes = 0;  // of the answer, as sent
  // How Drain knows the request; null outside the HTTP server.
  const void* slot = nullptr;
  std::uint64_t drain_token = 0;
};

// Where answered requests are recorded; null members record nothing.
struct TraceSinks {
  AccessLog* access_log = nullptr;
  Metrics* metrics = nullptr;
};

// Whether the access log takes lines now, so that a request's fields are
// worth gathering.
[[nodiscard]] bool LogsAccess(const TraceSinks& sinks);

// Records `trace` once its answer has been written (or has failed to be),
// and marks the request as no longer in flight (see Drain).
void RecordAnswer(const TraceSinks& sinks, const RequestTrace& trace);

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_REQUEST_TRACE_H_

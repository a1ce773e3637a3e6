// The RequestTrace of a RESTinio request: what its access-log line and
// metrics need of the request, taken before the request is handed on, with
// the request marked as handled in Drain; and the connection events that
// the metrics and Drain follow.
// Included by the HTTP server only, after host/restinio_parser_hook.h.

#ifndef STUDIO_HOST_RESTINIO_TRACE_H_
#define STUDIO_HOST_RESTINIO_TRACE_H_

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "host/drain.h"
#include "host/host_request.h"
#include "host/metrics.h"
#include "host/request_id.h"
#include "host/request_trace.h"
#include "host/restinio_parser_hook.h"

namespace studio_host {

// The trace of `req`, with its request id: the client's X-Request-Id when
// usable, else a new one. `server` is the event loop whose server took it.
inline RequestTrace TraceOf(const HostRequestHandle& req, const void* server) {
  const auto& header = req->header();
  RequestTrace trace;
  trace.began = std::chrono::steady_clock::now();
  const std::string begun = header.get_field_or(kBegunField, "");
  const char* end = begun.data() + begun.size();
  std::chrono::steady_clock::rep ticks = 0;
  std::uintptr_t slot = 0;
  const auto parsed = std::from_chars(begun.data(), end, ticks);
  if (parsed.ec == std::errc() && parsed.ptr != end &&
      std::from_chars(parsed.ptr + 1, end, slot).ec == std::errc()) {
    trace.began = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
    trace.slot = reinterpret_cast<const void*>(slot);
    trace.drain_token = Drain::Process().Handling(trace.slot, {server, req->connection_id()});
  }
  trace.remote_address = req->remote_endpoint().address().to_string();
  trace.method = header.method().c_str();
  trace.target = header.request_target();
  trace.protocol =
      "HTTP/" + std::to_string(header.http_major()) + "." + std::to_string(header.http_minor());
  trace.referer = header.get_field_or(restinio::http_field::referer, "");
  trace.user_agent = header.get_field_or(restinio::http_field::user_agent, "");
  trace.forwarded_for = header.get_field_or("X-Forwarded-For", "");
  trace.request_id = RequestIdFor(header.get_field_or(kRequestIdHeader, ""));
  return trace;
}

// RESTinio's connection state listener: counts open connections, and tells
// Drain of the ones that close.
class ConnectionEvents {
 public:
  // `server`: the event loop whose server numbers the connections.
  ConnectionEvents(Metrics* metrics, const void* server) : metrics_(metrics), server_(server) {}

  void state_changed(const restinio::connection_state::notice_t& notice) noexcept {
    const auto cause = notice.cause();
    if (restinio::get_if<restinio::connection_state::accepted_t>(&cause) != nullptr) {
      if (metrics_ != nullptr) metrics_->ConnectionOpened();
    } else if (restinio::get_if<restinio::connection_state::closed_t>(&cause) != nullptr) {
      if (metrics_ != nullptr) metrics_->ConnectionClosed();
      try {
        Drain::Process().Closed({server_, notice.connection_id()});
      } catch (...) {  // out of memory: the drain waits for the request in vain
      }
    }
  }

 private:
  Metrics* metrics_;
  const void* server_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_RESTINIO_TRACE_H_

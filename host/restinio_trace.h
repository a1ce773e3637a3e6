// The RequestTrace of a RESTinio request: what its access-log line and
// metrics need of the request, taken before the request is handed on; and
// the connection events the metrics count.
// Included by the HTTP server only, after host/restinio_parser_hook.h.

#ifndef STUDIO_HOST_RESTINIO_TRACE_H_
#define STUDIO_HOST_RESTINIO_TRACE_H_

#include <charconv>
#include <chrono>
#include <string>
#include <utility>

#include "host/metrics.h"
#include "host/request_id.h"
#include "host/request_trace.h"
#include "host/restinio_parser_hook.h"

namespace studio_host {

// The trace of `req`, with its request id: the client's X-Request-Id when
// usable, else a new one.
inline RequestTrace TraceOf(const restinio::request_handle_t& req) {
  const auto& header = req->header();
  RequestTrace trace;
  trace.began = std::chrono::steady_clock::now();
  const std::string begun = header.get_field_or(kBegunField, "");
  std::chrono::steady_clock::rep ticks = 0;
  if (std::from_chars(begun.data(), begun.data() + begun.size(), ticks).ec == std::errc()) {
    trace.began = std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(ticks));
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

// RESTinio's connection state listener: counts open connections.
class ConnectionEvents {
 public:
  explicit ConnectionEvents(Metrics* metrics) : metrics_(metrics) {}

  void state_changed(const restinio::connection_state::notice_t& notice) noexcept {
    if (metrics_ == nullptr) return;
    const auto cause = notice.cause();
    if (restinio::get_if<restinio::connection_state::accepted_t>(&cause) != nullptr) {
      metrics_->ConnectionOpened();
    } else if (restinio::get_if<restinio::connection_state::closed_t>(&cause) != nullptr) {
      metrics_->ConnectionClosed();
    }
  }

 private:
  Metrics* metrics_;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_RESTINIO_TRACE_H_

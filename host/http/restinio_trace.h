// The RequestTrace of a RESTinio request: what its access-log line and
// metrics need of the request, taken before the request is handed on, with
// the request marked as handled in Drain; and the connection events that
// the metrics count.
// Included by the HTTP server only, after host/http/restinio_parser_hook.h.

#ifndef STUDIO_HOST_HTTP_RESTINIO_TRACE_H_
#define STUDIO_HOST_HTTP_RESTINIO_TRACE_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "host/http/drain.h"
#include "host/http/host_request.h"
#include "host/http/restinio_parser_hook.h"
#include "host/ops/metrics.h"
#include "host/ops/request_id.h"
#include "host/ops/request_trace.h"

namespace studio_host {

// The trace of `req`, marked as handled in Drain, with its request id: the
// client's X-Request-Id when usable, else a new one. The fields only the
// access log shows are filled `for_log` only.
inline RequestTrace TraceOf(const HostRequestHandle& req, bool for_log) {
  const auto& header = req->header();
  RequestTrace trace;
  trace.began = std::chrono::steady_clock::now();
  if (const void* connection = req->extra_data().connection) {
    trace.slot = connection;
    const Drain::Handled handled = Drain::Process().Handling(connection);
    trace.drain_token = handled.token;
    trace.began = handled.began;
  }
  const auto id = header.opt_value_of(kRequestIdHeader);
  trace.request_id = RequestIdFor(id ? std::string_view(id->data(), id->size()) : "");
  if (!for_log) return trace;
  const auto field = [&header](auto name) {
    const auto value = header.opt_value_of(name);
    return value ? std::string(value->data(), value->size()) : std::string();
  };
  trace.remote_address = req->remote_endpoint().address().to_string();
  trace.method = header.method().c_str();
  trace.target = header.request_target();
  trace.protocol =
      "HTTP/" + std::to_string(header.http_major()) + "." + std::to_string(header.http_minor());
  trace.referer = field(restinio::http_field::referer);
  trace.user_agent = field(restinio::http_field::user_agent);
  trace.forwarded_for = field("X-Forwarded-For");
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

#endif  // STUDIO_HOST_HTTP_RESTINIO_TRACE_H_

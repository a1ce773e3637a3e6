/*
 * Turns the server's settings into what the sockets of one io_context share, including a callback
 * that tells from a request's head whether it is answered without its body.
 */
#include "host/http/connection_setup.h"

#include "host/http/connection_socket.h"
#include "host/platform.h"
#include "host/routing/request_guard.h"

namespace studio_host {

std::chrono::steady_clock::duration HandlerTimeLimit(std::uint64_t seconds) {
  // Ten years is finite, so adding it to the current time does not overflow as duration::max()
  // would.
  if (seconds == 0) return std::chrono::hours(24 * 365 * 10);
  return std::chrono::seconds(seconds);
}

void ConfigureConnections(const ServerConfig& config, const Router& router,
                          std::shared_ptr<BodyBudget> bodies, RateLimitedLog* log,
                          asio::io_context& io_context) {
  ConnectionConfig connections;
  connections.budget = std::move(bodies);
  connections.max_body_bytes = config.max_body_bytes;
  connections.log = log;
  connections.max_lingering = platform::kMaxLingeringCloses;
  const OriginPolicy* policy = &config.origin_policy;
  connections.answers_before_body = [&router, policy](std::string_view method,
                                                      const restinio::http_request_header_t& head) {
    return AnswersBeforeBody(router, *policy, method, head.path(),
                             head.get_field_or(restinio::http_field::content_type, ""),
                             OriginHeadersOf(head));
  };
  // use_service creates the service on first use and then returns the same one, so sockets made
  // from this io_context find these settings.
  asio::use_service<ConnectionService>(io_context).Configure(std::move(connections));
}

}  // namespace studio_host

// How studio-host sets up RESTinio's connections: limits of request heads,
// the handler time limit, and what the connections' sockets share (body
// budget, lingering close, the early answer to "Expect: 100-continue").

#ifndef STUDIO_HOST_HTTP_CONNECTION_SETUP_H_
#define STUDIO_HOST_HTTP_CONNECTION_SETUP_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include <restinio/asio_include.hpp>

#include "host/http/http_server.h"
#include "host/ops/rate_limited_log.h"
#include "host/routing/body_budget.h"
#include "host/routing/router.h"

namespace studio_host {

// A longer request target is answered 414, more header fields 431 (and a
// head over 80 KiB, http_parser's own limit, 431 too).
inline constexpr std::size_t kMaxUrlBytes = 8192;
inline constexpr std::size_t kMaxHeaderFields = 100;

// RESTinio's limit on answering one request: `seconds`, or for 0 one so far
// off that it never passes.
std::chrono::steady_clock::duration HandlerTimeLimit(std::uint64_t seconds);

// Configures the sockets of the connections `io_context` will serve, with
// the body budget that all loops share (null: none); `router`, `config` and
// `log` must outlive them.
void ConfigureConnections(const ServerConfig& config, const Router& router,
                          std::shared_ptr<BodyBudget> bodies, RateLimitedLog* log,
                          asio::io_context& io_context);

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_CONNECTION_SETUP_H_

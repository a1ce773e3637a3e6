// studio-host's serving: the HTTP server (host/http/server.h) with the
// host's routes behind it, the worker pools, the budgets and the graceful
// stop.

#ifndef STUDIO_HOST_SERVING_SERVE_H_
#define STUDIO_HOST_SERVING_SERVE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "host/auth/access_control.h"
#include "host/config/live.h"
#include "host/files/page_route.h"
#include "host/files/static_route.h"
#include "host/http/server.h"
#include "host/http/tls.h"
#include "host/ops/ops_routes.h"
#include "host/ops/request_trace.h"
#include "host/routing/origin_policy.h"
#include "host/routing/router.h"
#include "host/routing/trusted_proxies.h"
#include "studio/request.h"

namespace studio_host {

struct ServerConfig {
  std::string host;
  std::uint16_t port = 0;
  unsigned threads = 1;
  // Body limit, timeouts and body rate of each connection, taken when it
  // is accepted; a reload sets new ones (--max-body-mb, --read-timeout,
  // --write-timeout, --handler-timeout, --min-body-rate) for the
  // connections accepted after it.
  std::shared_ptr<Slot<ConnectionRules>> rules = std::make_shared<Slot<ConnectionRules>>();
  std::size_t max_connections = 4096;
  // Seconds a stop waits for the requests in flight.
  std::uint64_t shutdown_timeout_s = 10;
  StaticRoute static_route;
  TraceSinks sinks;  // where answered requests are recorded
  PageRoute page_route;
  OpsRoutes ops;  // the host's own routes
  // Called once the server accepts connections, after the "listening on"
  // line: start-up warnings, so that a start that fails prints only its
  // reason.
  std::function<void()> on_listening;
  std::uint64_t body_memory_bytes = 0;  // bodies held at once; 0: no bound
  std::shared_ptr<TlsSlot> tls;         // null: plain HTTP
  // Strict-Transport-Security over TLS, read per answer; 0: none.
  Live<std::uint64_t> hsts_s;
  // Peers whose X-Forwarded-For, -Proto and -Host tell of the client.
  TrustedProxies trusted_proxies;
  // Replaced by a reload (--allow-origin, --server-name).
  Live<OriginPolicy> origin_policy;
  // Who may read and write; null: everyone, everything.
  AccessControl* access = nullptr;
  // Passwords are taken from clients beyond loopback without TLS
  // (--allow-plain-auth).
  bool plain_auth_allowed = false;
};

// Serves until a stop request (platform::StopRequests), running the event
// loops and the handlers' workers on `config.threads` threads each. Once it
// accepts connections it prints one line on stderr, "listening on
// http://ADDR:PORT". Returns the process's exit status: 0 after a clean
// stop, 2 when it cannot listen.
int Serve(const ServerConfig& config, const Router& router, const studio::Application& app);

}  // namespace studio_host

#endif  // STUDIO_HOST_SERVING_SERVE_H_

#include "host/serving/serve.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "host/http/body_budget.h"
#include "host/http/compressed_bodies.h"
#include "host/http/server.h"
#include "host/ops/access_log.h"
#include "host/ops/drain.h"
#include "host/ops/host_log.h"
#include "host/ops/rate_limited_log.h"
#include "host/platform.h"
#include "host/routing/answer_budget.h"
#include "host/routing/handler_workers.h"
#include "host/serving/graceful_stop.h"
#include "host/serving/services.h"
#include "host/serving/site.h"

namespace studio_host {
namespace {

// Answers produced by workers and not yet taken by their sockets: beyond
// this, workers wait before they make the next large answer.
constexpr std::size_t kAnswerBudgetBytes = 64 * 1024 * 1024;

ServerSettings SettingsOf(const ServerConfig& config) {
  ServerSettings settings;
  settings.host = config.host;
  settings.port = config.port;
  settings.loops = config.threads;
  settings.max_connections = config.max_connections;
  settings.rules = config.rules;
  settings.tls = config.tls;
  if (config.body_memory_bytes > 0) settings.bodies = BodyBudget::Create(config.body_memory_bytes);
  settings.max_lingering = std::min(platform::kMaxLingeringCloses, config.max_connections);
  return settings;
}

}  // namespace

int Serve(const ServerConfig& config, const Router& router, const studio::Application& app) {
  // Declared in the order that lets them go safely: the workers stop
  // first, then the loops go with the answers they still hold, then the
  // budgets and what the connections share.
  RateLimitedLog log(10, 50);
  AnswerBudget budget(kAnswerBudgetBytes);
  // A catalogue of 1 MB compresses to about 100 KB.
  CompressedBodies compressed(16 * 1024 * 1024, 256);
  std::optional<HandlerWorkers> workers(std::in_place, config.threads, budget);
  std::optional<WorkerPool> password_checks(std::in_place, config.threads);
  const Services services{router, app, config, compressed, *workers, log, *password_checks};
  Site site(services);
  Server server(SettingsOf(config), site);
  std::string error;
  if (!server.Listen(&error)) {
    Log(LogLevel::kError,
        "cannot listen on " + config.host + ":" + std::to_string(config.port) + ": " + error);
    return 2;
  }

  // A stop closes every loop's listening socket, then waits on the first
  // loop for the requests in flight.
  GracefulStop graceful_stop(server, Drain::Process(),
                             std::chrono::seconds(config.shutdown_timeout_s), [&config] {
                               if (config.sinks.access_log != nullptr) {
                                 config.sinks.access_log->Flush();
                               }
                             });
  const platform::StopRequests stop_requests([&graceful_stop] { graceful_stop.Request(); });

  LogBare(LogLevel::kInfo, "listening on " + server.url());
  std::fflush(stderr);
  if (config.on_listening) config.on_listening();

  server.Run();
  // What waits for the budget holds connections, which go with the loops.
  // It goes before the workers do: a task they drop gives its bytes back,
  // which would start a waiter into a pool that is going.
  budget.DropWaiting();
  password_checks.reset();
  workers.reset();
  return 0;
}

}  // namespace studio_host

// What the connections of the host share while they serve: the routes, the
// application, the settings, the workers, the gzip cache, the log and the
// threads that check passwords.

#ifndef STUDIO_HOST_SERVING_SERVICES_H_
#define STUDIO_HOST_SERVING_SERVICES_H_

#include "host/http/compressed_bodies.h"
#include "host/ops/rate_limited_log.h"
#include "host/routing/handler_workers.h"
#include "host/routing/router.h"
#include "host/routing/worker_pool.h"
#include "host/serving/serve.h"
#include "studio/request.h"

namespace studio_host {

struct Services {
  const Router& router;
  const studio::Application& app;
  const ServerConfig& config;
  CompressedBodies& compressed;
  HandlerWorkers& workers;
  // The host's lines that clients can cause: requests refused, accepting
  // that failed.
  RateLimitedLog& log;
  // The threads that check passwords, which takes milliseconds, away from
  // the loops.
  WorkerPool& password_checks;
};

}  // namespace studio_host

#endif  // STUDIO_HOST_SERVING_SERVICES_H_

// The answers of the module's routes: made on the event loop for the
// routes that are quick and for what the host refuses itself, and on the
// worker pools (host/routing/handler_workers.h) for the handlers that may
// block, whose answers go back to their connection from there.

#ifndef STUDIO_HOST_SERVING_MODULE_ANSWERS_H_
#define STUDIO_HOST_SERVING_MODULE_ANSWERS_H_

#include "host/http/http_answer.h"
#include "host/http/server.h"
#include "host/ops/request_trace.h"
#include "host/routing/router.h"
#include "host/serving/services.h"

namespace studio_host {

// The answer to `exchange` of the route `match` found (or of none), made on
// the calling thread.
[[nodiscard]] HttpAnswer ModuleAnswer(const Services& services, const RouteMatch& match,
                                      const Exchange& exchange, RequestTrace& trace);

// Makes the answer of the route `match` found on a worker, readers for GET
// and HEAD and writers for the rest, and finishes it from there. `trace`
// lives as long as the exchange.
void AnswerOnWorkers(const Services& services, RouteMatch match, Exchange& exchange,
                     RequestTrace& trace);

}  // namespace studio_host

#endif  // STUDIO_HOST_SERVING_MODULE_ANSWERS_H_

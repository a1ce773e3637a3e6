// The host's own routes, outside the module's route group: GET /healthz
// (the process serves), GET /readyz (the library can take writes) and
// GET /metrics (the Prometheus text format).

#ifndef STUDIO_HOST_OPS_OPS_ROUTES_H_
#define STUDIO_HOST_OPS_OPS_ROUTES_H_

#include <string>
#include <string_view>
#include <vector>

#include "host/http/http_answer.h"

namespace studio_host {

class Drain;
class Metrics;

struct OpsRoutes {
  bool enabled = true;
  const Metrics* metrics = nullptr;
  const Drain* drain = nullptr;  // the requests in flight
  std::string working_dir;       // the library root
  std::string static_folder;     // the application static folder
};

// The rules of the routes, as metrics name them.
[[nodiscard]] std::vector<std::string> OpsRouteRules();

// The rule of the route that answers `path` (raw, without the query);
// empty when no route of these does or they are off.
[[nodiscard]] std::string_view OpsRouteFor(const OpsRoutes& ops, std::string_view path);

// The answer of the route `rule` to `request`. Never cached.
[[nodiscard]] HttpAnswer AnswerOps(const OpsRoutes& ops, std::string_view rule,
                                   const RequestFields& request);

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_OPS_ROUTES_H_

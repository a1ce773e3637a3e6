#include "host/ops/telemetry.h"

#include <cstdio>
#include <vector>

#include "host/files/page_route.h"
#include "host/files/static_route.h"
#include "host/http/drain.h"
#include "host/library_check.h"
#include "host/ops/host_log.h"

namespace studio_host {

studio::Result<std::unique_ptr<Telemetry>> Telemetry::Open(const Options& options,
                                                           const studio::ModuleGroups& module,
                                                           const std::string& working_dir) {
  std::unique_ptr<Telemetry> telemetry(new Telemetry());
  const LogFormat format = options.log_format == "json" ? LogFormat::kJson : LogFormat::kCombined;
  if (!options.access_log.empty()) {
    auto opened = AccessLog::OpenFile(options.access_log, format);
    if (!opened.ok()) return std::move(opened).status();
    telemetry->access_log_ = std::move(*opened);
    AccessLog* log = telemetry->access_log_.get();
    telemetry->reopen_requests_.emplace([log] { log->Reopen(); });
  } else if (!options.quiet) {
    telemetry->access_log_ = std::make_unique<AccessLog>(format);
  }

  std::vector<std::string> routes;
  for (const studio::RouteGroup& group : module.groups) {
    for (const studio::Route& route : group.routes) routes.push_back(route.rule);
  }
  routes.push_back(kStaticRouteRule);
  routes.push_back(kPageRouteRule);
  if (!options.no_ops_routes) {
    for (std::string& rule : OpsRouteRules()) routes.push_back(std::move(rule));
  }
  telemetry->metrics_ = std::make_unique<Metrics>(routes);
  telemetry->ops_ = {!options.no_ops_routes, telemetry->metrics_.get(), &Drain::Process(),
                     working_dir, options.static_folder};
  return telemetry;
}

void WarnAboutLibrary(const std::string& working_dir, const std::string& static_folder) {
  for (const std::string& warning : StartupWarnings(working_dir, static_folder)) {
    Log(LogLevel::kWarning, warning);
  }
}

}  // namespace studio_host

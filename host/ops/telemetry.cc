/*
 * Sets up the access log, the metrics and the ops routes from the options, and lets a reload
 * switch the log later. Open makes the log first, so a failure there returns before the rest is
 * built. The ops routes, the sinks and the reload part hold raw pointers into the Telemetry, which
 * must outlive them.
 */
#include "host/ops/telemetry.h"

#include <cstdio>
#include <vector>

#include "host/auth/request_access.h"
#include "host/files/page_route.h"
#include "host/files/static_route.h"
#include "host/library_check.h"
#include "host/ops/drain.h"
#include "host/ops/host_log.h"

namespace studio_host {
namespace {

// Shared by Open and the reload, so both read the options alike; a log_format other than "json"
// gives the combined format.
AccessLog::Target AccessLogTarget(const Options& options) {
  return {!options.quiet, options.access_log,
          options.log_format == "json" ? LogFormat::kJson : LogFormat::kCombined};
}

}  // namespace

studio::Result<std::unique_ptr<Telemetry>> Telemetry::Open(const Options& options,
                                                           const studio::ModuleGroups& module,
                                                           const std::string& working_dir) {
  // The constructor is private, out of make_unique's reach.
  std::unique_ptr<Telemetry> telemetry(new Telemetry());
  auto access_log = AccessLog::Open(AccessLogTarget(options));
  if (!access_log.ok()) return std::move(access_log).status();
  telemetry->access_log_ = *std::move(access_log);

  std::vector<std::string> routes;
  for (const studio::RouteGroup& group : module.groups) {
    for (const studio::Route& route : group.routes) routes.push_back(route.rule);
  }
  routes.push_back(kStaticRouteRule);
  routes.push_back(kPageRouteRule);
  routes.push_back(kSessionRule);
  // Routes that are switched off get no metrics label either; the same option sets the first field
  // of ops_ below.
  if (!options.no_ops_routes) {
    for (std::string& rule : OpsRouteRules()) routes.push_back(std::move(rule));
  }
  telemetry->metrics_ = std::make_unique<Metrics>(routes);
  telemetry->ops_ = {!options.no_ops_routes, telemetry->metrics_.get(), &Drain::Process(),
                     working_dir, options.static_folder};
  return telemetry;
}

ReloadPart Telemetry::AccessLogReload() {
  // Captures the log rather than this.
  return {"access log", [log = access_log_.get()](const Options& next) {
            return log->Prepare(AccessLogTarget(next));
          }};
}

void WarnAboutLibrary(const std::string& working_dir, const std::string& static_folder) {
  for (const std::string& warning : StartupWarnings(working_dir, static_folder)) {
    Log(LogLevel::kWarning, warning);
  }
}

}  // namespace studio_host

// What the host records and reports beside serving, set up from the
// options: the access log (which a reload switches and reopens), the
// metrics, and the host's own routes that report them.

#ifndef STUDIO_HOST_OPS_TELEMETRY_H_
#define STUDIO_HOST_OPS_TELEMETRY_H_

#include <memory>
#include <optional>
#include <string>

#include "host/config/options.h"
#include "host/config/reload.h"
#include "host/ops/access_log.h"
#include "host/ops/metrics.h"
#include "host/ops/ops_routes.h"
#include "host/ops/request_trace.h"
#include "host/platform.h"
#include "studio/route_group.h"
#include "studio/status.h"

namespace studio_host {

class Telemetry {
 public:
  // Fails when the access-log file cannot be opened. The metrics count the
  // routes of every group of `module`, the static route and the host's own.
  [[nodiscard]] static studio::Result<std::unique_ptr<Telemetry>> Open(
      const Options& options, const studio::ModuleGroups& module, const std::string& working_dir);

  [[nodiscard]] TraceSinks sinks() const { return {access_log_.get(), metrics_.get()}; }
  [[nodiscard]] const OpsRoutes& ops_routes() const { return ops_; }

  // The access log's part of a reload: on or off, its file (opened anew,
  // after a rotation too) and its format.
  [[nodiscard]] ReloadPart AccessLogReload();

 private:
  Telemetry() = default;

  std::unique_ptr<AccessLog> access_log_;
  std::unique_ptr<Metrics> metrics_;
  OpsRoutes ops_;
};

// Prints StartupWarnings() for this library root, one line each on stderr.
void WarnAboutLibrary(const std::string& working_dir, const std::string& static_folder);

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_TELEMETRY_H_

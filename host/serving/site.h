// What a request reaches on the host: the host's own routes (/healthz,
// /readyz, /metrics), the static files, the library page, or the module's
// routes, after the origin policy let it through. The ServerHandler of the
// HTTP server (host/http/server.h).

#ifndef STUDIO_HOST_SERVING_SITE_H_
#define STUDIO_HOST_SERVING_SITE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "host/http/server.h"
#include "host/serving/services.h"

namespace studio_host {

class Site final : public ServerHandler {
 public:
  explicit Site(const Services& services) : services_(services) {}

  std::unique_ptr<ConnectionHandler> Connected(const Peer& peer) override;
  // Says so on stderr, once a second at most.
  void AcceptFailed(std::string_view error) override;

 private:
  const Services& services_;
  std::atomic<std::int64_t> last_accept_failure_ms_{-1000};
};

}  // namespace studio_host

#endif  // STUDIO_HOST_SERVING_SITE_H_

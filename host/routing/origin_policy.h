// Who may talk to the host from a browser: the Host check against DNS
// rebinding, the refusal of cross-site writes, and CORS for the origins
// allowed to use the host from elsewhere.
//
// - Host check: when the host listens on a loopback address, or when server
//   names are given, a request whose Host is not a loopback name or address
//   (localhost, *.localhost, 127.0.0.0/8, [::1]) nor one of the server names
//   is refused with 421. A request without Host passes (HTTP/1.0 clients).
// - A state-changing request (any method but GET, HEAD and OPTIONS) is
//   refused with 403 when its Origin is present and not allowed, or when its
//   Sec-Fetch-Site is "cross-site" and its Origin is not one of the allowed
//   origins. Allowed are the host's own origin (the Origin's host and port
//   equal the Host header) and each allowed origin. Requests without these
//   headers (curl, scripts) pass.
// - An allowed origin other than the host's own gets
//   Access-Control-Allow-Origin and Vary: Origin on every answer; a
//   preflight (OPTIONS with Access-Control-Request-Method) of a known path
//   also gets the allowed methods and headers.

#ifndef STUDIO_HOST_ROUTING_ORIGIN_POLICY_H_
#define STUDIO_HOST_ROUTING_ORIGIN_POLICY_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/status.h"

namespace studio_host {

struct OriginPolicy {
  bool check_host = true;                    // see above
  std::vector<std::string> server_names;     // lower case, without port
  std::vector<std::string> allowed_origins;  // "scheme://host[:port]", lower case
};

// Builds the policy from the listening address and the flags; fails on an
// origin that is not of the form http[s]://host[:port] and on an empty name.
[[nodiscard]] studio::Result<OriginPolicy> MakeOriginPolicy(
    std::string_view listen_address, const std::vector<std::string>& server_names,
    const std::vector<std::string>& allowed_origins);

// Whether a listening address (or a Host's name) is a loopback one:
// localhost, *.localhost, 127.0.0.0/8, ::1 or [::1].
[[nodiscard]] bool IsLoopbackAddress(std::string_view address);

// The header fields the policy reads; empty when absent.
struct OriginHeaders {
  std::string_view host = {};
  std::string_view origin = {};
  std::string_view sec_fetch_site = {};
  std::string_view request_method = {};   // Access-Control-Request-Method
  std::string_view request_headers = {};  // Access-Control-Request-Headers
  // The scheme the request came by: "https" over TLS or as a trusted proxy
  // says; empty when unknown, and then any scheme of an Origin may be the
  // host's own (behind a proxy that says nothing).
  std::string_view scheme = {};
};

// The status that refuses the request (421 or 403), or 0 when it may go on.
[[nodiscard]] int RefusalStatus(const OriginPolicy& policy, std::string_view method,
                                const OriginHeaders& headers);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The CORS header fields of the answer to a request that was not refused.
// `allow` is the Allow header of the path (empty for an unknown path).
[[nodiscard]] HeaderList CorsHeaders(const OriginPolicy& policy, std::string_view method,
                                     const OriginHeaders& headers, std::string_view allow);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_ORIGIN_POLICY_H_

// Reverse proxies whose X-Forwarded-For, X-Forwarded-Proto and
// X-Forwarded-Host the host believes (--trusted-proxy CIDR), and what a
// request then says of its client: the address the limits and logs know it
// by, the scheme and host its page's origin has. From any other peer these
// fields are the client's own words and change nothing.

#ifndef STUDIO_HOST_ROUTING_TRUSTED_PROXIES_H_
#define STUDIO_HOST_ROUTING_TRUSTED_PROXIES_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/http/request_head.h"
#include "studio/status.h"

namespace studio_host {

class TrustedProxies {
 public:
  // Each item an address with a prefix length ("10.0.0.0/8", "::1/128") or
  // a single address; fails naming an item that is neither.
  [[nodiscard]] static studio::Result<TrustedProxies> Parse(const std::vector<std::string>& items);

  [[nodiscard]] bool empty() const { return networks_.empty(); }
  // Whether `address` (as the peer's, "127.0.0.1", "::1") is one of them.
  [[nodiscard]] bool Contains(std::string_view address) const;

 private:
  struct Network {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};
    int prefix = 0;
  };
  std::vector<Network> networks_;
};

struct ForwardedView {
  std::string client;       // the client's address
  std::string_view scheme;  // "http" or "https"; empty when nobody says
  std::string_view host;    // what its page calls the host: Host, or X-Forwarded-Host
  bool forwarded = false;   // told by a trusted proxy
};

// The view of a request from `peer_address` (over TLS when `tls`). From a
// trusted proxy: the client is the last address of X-Forwarded-For that is
// no trusted proxy (the proxies append theirs), the scheme and host those
// of X-Forwarded-Proto and X-Forwarded-Host where given.
[[nodiscard]] ForwardedView ViewOf(const TrustedProxies& proxies, std::string_view peer_address,
                                   bool tls, const RequestHead& head);
// The same in `*view`, whose room is kept.
void ViewOf(const TrustedProxies& proxies, std::string_view peer_address, bool tls,
            const RequestHead& head, ForwardedView* view);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_TRUSTED_PROXIES_H_

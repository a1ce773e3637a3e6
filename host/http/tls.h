// TLS of the server: a certificate chain and its key read with OpenSSL,
// TLS 1.2 and 1.3 only, the widely used "intermediate" cipher suites,
// ALPN http/1.1.

#ifndef STUDIO_HOST_HTTP_TLS_H_
#define STUDIO_HOST_HTTP_TLS_H_

#include <memory>
#include <mutex>
#include <string>

#include "host/http/slot.h"
#include "studio/status.h"

namespace studio_host {

class TlsContext {
 public:
  // Reads the PEM files: a certificate, optionally followed by the chain
  // that signed it, and its private key. Fails with one line that names the
  // file that cannot be read or parsed, or the key that does not match the
  // certificate.
  [[nodiscard]] static studio::Result<std::shared_ptr<const TlsContext>> Load(
      const std::string& certificate_file, const std::string& key_file);

  struct Impl;
  explicit TlsContext(std::unique_ptr<Impl> impl);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  [[nodiscard]] Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// The context new connections take. A reload puts another in while the
// host serves; each connection keeps the one it began with.
using TlsSlot = Slot<TlsContext>;

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_TLS_H_

// What a TlsContext holds (host/http/tls.h), for the connections that use
// it: Asio's context on OpenSSL. Included by the units that make TLS
// streams only.

#ifndef STUDIO_HOST_HTTP_TLS_CONTEXT_H_
#define STUDIO_HOST_HTTP_TLS_CONTEXT_H_

#include <boost/asio/ssl/context.hpp>

#include "host/http/tls.h"

namespace studio_host {

struct TlsContext::Impl {
  // Streams take it by reference; nothing changes it once it is loaded.
  mutable boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
};

}  // namespace studio_host

#endif  // STUDIO_HOST_HTTP_TLS_CONTEXT_H_

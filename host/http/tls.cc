/*
 * Turns a PEM certificate chain and its key into the OpenSSL context that connections share. Load
 * first tries to open both files, then sets the protocol rules on a new context, then loads the
 * certificate before the key, so that the key can be compared with it. The first step that fails
 * ends the load with a message naming the option and the path, and the half-built context is freed
 * with its owner.
 */
#include "host/http/tls.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "host/http/tls_context.h"
#include "host/platform.h"

namespace studio_host {
namespace {

// TLS 1.2's cipher suites of the widely used "intermediate" configuration,
// forward secret and authenticated; TLS 1.3's are OpenSSL's own.
constexpr char kCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";

// OpenSSL's last error, in its own words.
std::string OpenSslError() {
  // Takes the oldest queued error; the rest are dropped so that a later failure on this thread
  // does not report them.
  const unsigned long code = ::ERR_get_error();
  ::ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ::ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Why `path` (UTF-8) cannot be read, or empty.
std::string Unreadable(const std::string& path) {
  // A failed open may leave errno untouched, so a stale value must not pass for the reason.
  errno = 0;
  const std::ifstream file(platform::PathFromUtf8(path), std::ios::binary);
  if (file.is_open()) return {};
  return errno != 0 ? std::strerror(errno) : "cannot be opened";
}

// Offers http/1.1 when the client asks for it; anything else without ALPN.
int SelectAlpn(SSL*, const unsigned char** out, unsigned char* out_size, const unsigned char* in,
               unsigned in_size, void*) {
  // ALPN's wire form: a length byte, 8, then the 8 characters. It is static because the selected
  // pointer leads into it after the return.
  static constexpr unsigned char kHttp11[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
  unsigned char* selected = nullptr;
  if (::SSL_select_next_proto(&selected, out_size, kHttp11, sizeof kHttp11, in, in_size) !=
      OPENSSL_NPN_NEGOTIATED) {
    // Without a common protocol the handshake goes on with no ALPN answer.
    return SSL_TLSEXT_ERR_NOACK;
  }
  *out = selected;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

studio::Result<std::shared_ptr<const TlsContext>> TlsContext::Load(const std::string& certificate,
                                                                   const std::string& key) {
  using studio::Status;
  for (const std::string* file : {&certificate, &key}) {
    if (const std::string why = Unreadable(*file); !why.empty()) {
      return Status::InvalidArgument(
          "cannot read " + std::string(file == &certificate ? "--tls-cert " : "--tls-key ") +
          *file + ": " + why);
    }
  }
  auto impl = std::make_unique<Impl>();
  SSL_CTX* context = impl->context.native_handle();
  ::ERR_clear_error();
  ::SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  ::SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  ::SSL_CTX_set_cipher_list(context, kCiphers);
  ::SSL_CTX_set_alpn_select_cb(context, SelectAlpn, nullptr);
  if (::SSL_CTX_use_certificate_chain_file(context, certificate.c_str()) != 1) {
    return Status::InvalidArgument("--tls-cert " + certificate +
                                   " holds no PEM certificate: " + OpenSslError());
  }
  const std::string mismatch =
      "--tls-key " + key + " does not match the certificate in " + certificate;
  if (::SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    // Peeks, so that the error is still queued for OpenSslError() below.
    const unsigned long last = ::ERR_peek_last_error();
    if (ERR_GET_LIB(last) == ERR_LIB_X509 && ERR_GET_REASON(last) == X509_R_KEY_VALUES_MISMATCH) {
      ::ERR_clear_error();
      return Status::InvalidArgument(mismatch);
    }
    return Status::InvalidArgument("--tls-key " + key +
                                   " holds no PEM private key: " + OpenSslError());
  }
  // OpenSSL keeps one slot per key type, so an EC key beside an RSA certificate loads without a
  // comparison and is caught only here.
  if (::SSL_CTX_check_private_key(context) != 1) {
    ::ERR_clear_error();
    return Status::InvalidArgument(mismatch);
  }
  return std::shared_ptr<const TlsContext>(std::make_shared<TlsContext>(std::move(impl)));
}

TlsContext::TlsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
TlsContext::~TlsContext() = default;

}  // namespace studio_host

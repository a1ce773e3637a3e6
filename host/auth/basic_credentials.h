// The credentials of an Authorization header field of the Basic scheme
// (RFC 7617): "Basic " and the base64 of "user-id:password", in UTF-8.

#ifndef STUDIO_HOST_AUTH_BASIC_CREDENTIALS_H_
#define STUDIO_HOST_AUTH_BASIC_CREDENTIALS_H_

#include <optional>
#include <string>
#include <string_view>

namespace studio_host {

struct BasicCredentials {
  std::string user;
  std::string password;
};

// Longer values are refused unread: no password anyone types is near it,
// and hashing a long one (SHA-512 crypt's cost grows with it) would be a
// way to make the host work.
inline constexpr std::size_t kMaxAuthorizationBytes = 4096;

// The credentials of `value`; nullopt when it is of another scheme, not
// base64 or holds no colon.
[[nodiscard]] std::optional<BasicCredentials> ParseBasicAuthorization(std::string_view value);

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_BASIC_CREDENTIALS_H_

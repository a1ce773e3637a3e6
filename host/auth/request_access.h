// Where a request stands before the access control (access_control.h):
// its class by method and target, and the answer of GET /session, by
// which the page learns who is signed in.

#ifndef STUDIO_HOST_AUTH_REQUEST_ACCESS_H_
#define STUDIO_HOST_AUTH_REQUEST_ACCESS_H_

#include <string>
#include <string_view>

#include "host/auth/access_control.h"

namespace studio_host {

// The host's route that tells who is signed in; with the query parameter
// "sign-in" it asks for credentials until they are given.
inline constexpr char kSessionRule[] = "/session";

// The class of a request for `path` (without the query) with `query`
// (after the "?", empty without); `module_write` when a route of the
// module that writes takes it (a method other than GET or HEAD).
[[nodiscard]] RouteClass ClassifyRequest(std::string_view method, std::string_view path,
                                         std::string_view query, bool module_write);

// The body of GET /session: {"user": "<name>" or null, "write": true or
// false}.
[[nodiscard]] std::string SessionBody(const AccessDecision& decision);

}  // namespace studio_host

#endif  // STUDIO_HOST_AUTH_REQUEST_ACCESS_H_

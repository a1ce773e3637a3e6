// The origin policy (host/routing/origin_policy.h) on the requests' heads
// and the host's answers.

#ifndef STUDIO_HOST_ROUTING_REQUEST_GUARD_H_
#define STUDIO_HOST_ROUTING_REQUEST_GUARD_H_

#include <string_view>

#include "host/http/http_answer.h"
#include "host/http/request_head.h"
#include "host/routing/origin_policy.h"
#include "host/routing/router.h"

namespace studio_host {

// The fields of `header` that the origin policy reads; they point into it.
OriginHeaders OriginHeadersOf(const RequestHead& head);

// Adds the CORS header fields to the answer of a request the policy let
// through.
void AddCorsHeaders(const OriginPolicy& policy, std::string_view method,
                    const OriginHeaders& headers, HttpAnswer* answer);

// Whether a request with this head is answered whatever its body: refused
// by the policy, no route of the module for its path and method (the
// host's own routes take GET only), or a JSON route sent another type (415).
bool AnswersBeforeBody(const Router& router, const OriginPolicy& policy, std::string_view method,
                       std::string_view path, std::string_view content_type,
                       const OriginHeaders& headers);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_REQUEST_GUARD_H_

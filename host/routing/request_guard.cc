/*
 * Applies the origin policy to a request's head and its answer, and tells early whether the body
 * matters at all. AddCorsHeaders and AnswersBeforeBody judge by the views that OriginHeadersOf
 * gathers, so the head must stay alive until they are done.
 */
#include "host/routing/request_guard.h"

#include "host/routing/request_body.h"

namespace studio_host {

OriginHeaders OriginHeadersOf(const RequestHead& head) {
  OriginHeaders headers;
  headers.host = head.Field("Host");
  headers.origin = head.Field("Origin");
  headers.sec_fetch_site = head.Field("Sec-Fetch-Site");
  headers.request_method = head.Field("Access-Control-Request-Method");
  headers.request_headers = head.Field("Access-Control-Request-Headers");
  return headers;
}

void AddCorsHeaders(const OriginPolicy& policy, std::string_view method,
                    const OriginHeaders& headers, HttpAnswer* answer) {
  if (policy.allowed_origins.empty()) return;  // nobody gets CORS
  // A copy, so that it stays as it was while the loop adds fields to the same answer.
  const std::string allow(answer->fields.Find("Allow"));
  for (const auto& [name, value] : CorsHeaders(policy, method, headers, allow)) {
    answer->Add(name, value);
  }
}

bool AnswersBeforeBody(const Router& router, const OriginPolicy& policy, std::string_view method,
                       std::string_view path, std::string_view content_type,
                       const OriginHeaders& headers) {
  if (RefusalStatus(policy, method, headers) != 0) return true;
  const RouteMatch match = router.Match(method, path);
  // True for kMethodNotAllowed and kOptions as well, so past this line match.route is set.
  if (match.kind != RouteMatch::Kind::kFound) return true;
  return match.route->body == studio::BodyKind::kJson && !IsJsonType(content_type);
}

}  // namespace studio_host

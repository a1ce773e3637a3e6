/*
 * Feeds RESTinio's header fields to the origin policy and writes the policy's CORS fields into the
 * host's answer. AnswersBeforeBody combines the policy with the router to tell, from the head
 * alone, whether the body can change the answer. The header views are not copies, so the request
 * header must outlive them.
 */
#include "host/routing/request_guard.h"

#include "host/routing/request_body.h"

namespace studio_host {
namespace {

std::string_view FieldOf(const restinio::http_request_header_t& header,
                         restinio::string_view_t name) {
  const auto value = header.opt_value_of(name);
  return value ? std::string_view(value->data(), value->size()) : std::string_view();
}

}  // namespace

OriginHeaders OriginHeadersOf(const restinio::http_request_header_t& header) {
  OriginHeaders headers;
  headers.host = FieldOf(header, "Host");
  headers.origin = FieldOf(header, "Origin");
  headers.sec_fetch_site = FieldOf(header, "Sec-Fetch-Site");
  headers.request_method = FieldOf(header, "Access-Control-Request-Method");
  headers.request_headers = FieldOf(header, "Access-Control-Request-Headers");
  return headers;
}

void AddCorsHeaders(const OriginPolicy& policy, std::string_view method,
                    const OriginHeaders& headers, HttpAnswer* answer) {
  std::string_view allow;
  for (const auto& [name, value] : answer->headers) {
    if (EqualsIgnoringCase(name, "Allow")) allow = value;
  }
  // CorsHeaders returns its own strings before the first Add, so `allow`, which points into the
  // answer's headers, is no longer needed when they grow.
  for (auto& [name, value] : CorsHeaders(policy, method, headers, allow)) {
    answer->Add(std::move(name), std::move(value));
  }
}

bool AnswersBeforeBody(const Router& router, const OriginPolicy& policy, std::string_view method,
                       std::string_view path, std::string_view content_type,
                       const OriginHeaders& headers) {
  if (RefusalStatus(policy, method, headers) != 0) return true;
  const RouteMatch match = router.Match(method, path);
  if (match.kind != RouteMatch::Kind::kFound) return true;
  // `match.route` is set only for kFound, so the check above must come first.
  return match.route->body == studio::BodyKind::kJson && !IsJsonType(content_type);
}

}  // namespace studio_host

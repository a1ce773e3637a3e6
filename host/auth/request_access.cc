/*
 * Sorts a request into an access class from its method and target, and writes the JSON that tells
 * a client who is signed in.
 */
#include "host/auth/request_access.h"

#include "host/ops/log_text.h"

namespace studio_host {
namespace {

// Whether `query` holds the parameter `name`, with or without a value.
bool HasParameter(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    // Without a "=" find gives npos and substr keeps the whole item, so "sign-in" and "sign-in=1"
    // both match, while "sign-in-now" does not. Names are compared as sent, without
    // percent-decoding.
    if (item.substr(0, item.find('=')) == name) return true;
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return false;
}

}  // namespace

RouteClass ClassifyRequest(std::string_view method, std::string_view path, std::string_view query,
                           bool module_write) {
  // Tested first, so OPTIONS stays open even where module_write is set.
  if (method == "OPTIONS" || path == "/healthz" || path == "/readyz") return RouteClass::kOpen;
  if (module_write) return RouteClass::kWrite;
  if (path == kSessionRule && (method == "GET" || method == "HEAD")) {
    return HasParameter(query, "sign-in") ? RouteClass::kSignIn : RouteClass::kSession;
  }
  return RouteClass::kRead;
}

std::string SessionBody(const AccessDecision& decision) {
  std::string body = "{\"user\":";
  if (decision.who) {
    AppendJsonString(decision.who->user, &body);
  } else {
    body += "null";
  }
  body += decision.may_write ? ",\"write\":true}" : ",\"write\":false}";
  return body;
}

}  // namespace studio_host

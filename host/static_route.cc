/*
 * Matches paths under the static prefix and answers them: GET and HEAD through ServeFile, other
 * methods with an Allow header.
 */
#include "host/static_route.h"

namespace studio_host {
namespace {

constexpr std::string_view kRoot = "/static";
constexpr char kAllow[] = "GET, HEAD, OPTIONS";

}  // namespace

bool StaticRouteTakes(const StaticRoute& route, std::string_view path) {
  // The prefix must end the path or meet a slash: "/static/a.css" matches, "/staticfiles" does
  // not.
  return route.enabled && path.substr(0, kRoot.size()) == kRoot &&
         (path.size() == kRoot.size() || path[kRoot.size()] == '/');
}

HttpAnswer ServeStatic(const StaticRoute& route, std::string_view path,
                       const RequestFields& request) {
  // Dropping 8 characters turns "/static/a.css" into "a.css"; the min keeps substr from throwing
  // on "/static", which has 7.
  if (request.method == "GET" || request.method == "HEAD") {
    // "/static" alone names no file: its empty rest is refused like any.
    const std::string_view below = path.substr(std::min(path.size(), kRoot.size() + 1));
    return ServeFile(route.folder, below, request, route.serving);
  }
  HttpAnswer answer = request.method == "OPTIONS"
                          ? JsonAnswer(200, "", false)
                          : JsonErrorAnswer(405, "Method Not Allowed", false);
  answer.Add("Allow", kAllow);
  return answer;
}

}  // namespace studio_host

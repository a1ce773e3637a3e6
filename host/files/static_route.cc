#include "host/files/static_route.h"

namespace studio_host {
namespace {

constexpr std::string_view kRoot = "/static";

}  // namespace

bool StaticRouteTakes(const StaticRoute& route, std::string_view path) {
  return route.enabled && path.substr(0, kRoot.size()) == kRoot &&
         (path.size() == kRoot.size() || path[kRoot.size()] == '/');
}

HttpAnswer ServeStatic(const StaticRoute& route, std::string_view path,
                       const RequestFields& request) {
  if (request.method == "GET" || request.method == "HEAD") {
    // "/static" alone names no file: its empty rest is refused like any.
    const std::string_view below = path.substr(std::min(path.size(), kRoot.size() + 1));
    return ServeFile(route.folder, below, request, route.serving);
  }
  return GetOnlyOtherMethod(request);
}

}  // namespace studio_host

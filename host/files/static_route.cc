#include "host/files/static_route.h"

namespace studio_host {
namespace {

constexpr std::string_view kRoot = "/static";

// A pack folder whose id starts with a dot (".hidden") is listed by the
// catalogue like any, so its images are served: the folder's name only,
// right below assets/packs/ and holding the pack's manifest.
const DotFolder kPackFolders{{"assets", "packs"}, "package.json"};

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
    FileServing serving = route.serving;
    serving.dot_folder = &kPackFolders;
    return ServeFile(route.folder, below, request, serving);
  }
  return GetOnlyOtherMethod(request);
}

}  // namespace studio_host

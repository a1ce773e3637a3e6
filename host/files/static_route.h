// The route GET and HEAD /static/<path>: the files of the application
// static folder, where the front end finds the library's images.

#ifndef STUDIO_HOST_FILES_STATIC_ROUTE_H_
#define STUDIO_HOST_FILES_STATIC_ROUTE_H_

#include <string>
#include <string_view>

#include "host/files/static_files.h"
#include "host/http/http_answer.h"

namespace studio_host {

// The route's rule, as metrics and the trace of a request name it.
inline constexpr char kStaticRouteRule[] = "/static/<path>";

struct StaticRoute {
  bool enabled = true;  // off when a reverse proxy serves the folder
  std::string folder;   // the application static folder
  FileServing serving;
};

// True when the route answers `path` (raw, without the query): "/static"
// and everything below it, while the route is enabled.
bool StaticRouteTakes(const StaticRoute& route, std::string_view path);

// The answer to `request` for `path`: the file for GET and HEAD (see
// ServeFile), the Allow field for OPTIONS, 405 for other methods.
HttpAnswer ServeStatic(const StaticRoute& route, std::string_view path,
                       const RequestFields& request);

}  // namespace studio_host

#endif  // STUDIO_HOST_FILES_STATIC_ROUTE_H_

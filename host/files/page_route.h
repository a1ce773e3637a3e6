// The library page: the host's own front end, plain files served at "/"
// and "/library/" from the page folder, through the static file serving.

#ifndef STUDIO_HOST_FILES_PAGE_ROUTE_H_
#define STUDIO_HOST_FILES_PAGE_ROUTE_H_

#include <string>
#include <string_view>

#include "host/files/static_files.h"
#include "host/http/http_answer.h"

namespace studio_host {

// The route's rule, as metrics and the trace of a request name it; "/" is
// the same page.
inline constexpr char kPageRouteRule[] = "/library/<path>";

struct PageRoute {
  bool enabled = false;  // off with --no-page, or when no page folder is found
  std::string folder;    // holds index.html and what it loads
  FileServing serving;
};

// True when the route answers `path` (raw, without the query): "/",
// "/library" and everything below "/library/", while the route is enabled.
bool PageRouteTakes(const PageRoute& route, std::string_view path);

// GET and HEAD: "/" and "/library/" answer index.html, "/library/<path>"
// the file below the folder (see ServeFile), "/library" redirects to
// "/library/" so that the page's relative links resolve. OPTIONS answers
// the Allow field, other methods 405.
HttpAnswer ServePage(const PageRoute& route, std::string_view path, const RequestFields& request);

}  // namespace studio_host

#endif  // STUDIO_HOST_FILES_PAGE_ROUTE_H_

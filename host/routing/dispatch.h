// One request through the host: route it, parse its body, run the handler
// and render the answer. Kept apart from the HTTP server so that it can be
// tested and fuzzed without sockets.

#ifndef STUDIO_HOST_ROUTING_DISPATCH_H_
#define STUDIO_HOST_ROUTING_DISPATCH_H_

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/http/http_answer.h"  // ReasonPhrase, ErrorBody
#include "host/platform.h"
#include "host/routing/router.h"
#include "studio/request.h"

namespace studio_host {

struct IncomingRequest {
  std::string_view method;
  std::string_view path;          // raw, without the query
  std::string_view content_type;  // empty when absent
  std::string_view body;
  bool body_too_large = false;
  std::string_view request_id = {};  // carried by the host's error lines
  // What keeps `body` alive; uploads then refer to their bytes in it
  // instead of copying them. Null: uploads copy.
  const std::shared_ptr<const void>* body_owner = nullptr;
  // The values of studio::kHandedHeaderFields, in that order; empty for a
  // field the request lacks.
  std::array<std::string_view, std::size(studio::kHandedHeaderFields)> handed_fields = {};
};

struct HostResponse {
  int status = 200;
  std::string body;             // JSON text; sent without a body for HEAD
  std::string allow;            // the Allow header, when not empty
  std::string_view route = {};  // the rule of the route that answered; empty for none
  // The handler's own header fields, sent as they are; an ETag among them
  // is the answer's entity tag.
  std::vector<std::pair<std::string, std::string>> headers = {};
  // The media type of a body that is no JSON, sent as it is; empty: JSON.
  std::string content_type = {};
  // A body in a file instead, of `file_size` bytes, open and with its name
  // removed already: it goes when the answer does.
  platform::File file = {};
  std::uint64_t file_size = 0;
};

HostResponse Dispatch(const Router& router, const studio::Application& app,
                      const IncomingRequest& incoming);

// Whether this thread runs a handler now: its request made, the module's
// handler called and its answer written as text. make bench counts the
// heap allocations of a request outside of it, the host's own.
[[nodiscard]] bool InHandler();

// The same for a request whose route is found already: `match` is what
// `router.Match(incoming.method, incoming.path)` returned.
HostResponse Dispatch(const RouteMatch& match, const studio::Application& app,
                      const IncomingRequest& incoming);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_DISPATCH_H_

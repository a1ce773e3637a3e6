// Matches request paths and methods against the rules of a route group.
//
// A rule is a path of literal segments and at most one "<name>" segment,
// which matches one non-empty segment and hands it to the handler
// percent-decoded. Paths match exactly: case counts and a trailing slash is
// a different path. A rule without methods answers GET; every GET rule also
// answers HEAD, and OPTIONS on a known path is the host's own answer.

#ifndef STUDIO_HOST_ROUTING_ROUTER_H_
#define STUDIO_HOST_ROUTING_ROUTER_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/route_group.h"
#include "studio/status.h"

namespace studio_host {

struct RouteMatch {
  enum class Kind { kFound, kNotFound, kMethodNotAllowed, kOptions };
  Kind kind = Kind::kNotFound;
  const studio::Route* route = nullptr;                     // kFound
  std::vector<std::pair<std::string, std::string>> params;  // kFound
  std::string allow;  // kFound, kMethodNotAllowed, kOptions: the Allow header
};

class Router {
 public:
  // Fails on a rule the router cannot serve. The groups' routes are
  // matched in their order, the first group's first.
  static studio::Result<Router> Build(const studio::ModuleGroups& module);
  static studio::Result<Router> Build(const studio::RouteGroup& group);

  // `path` is the raw request path, without the query.
  RouteMatch Match(std::string_view method, std::string_view path) const;
  // The same in `*match`, whose room is kept from one request to the next.
  void Match(std::string_view method, std::string_view path, RouteMatch* match) const;

 private:
  struct Segment {
    std::string text;  // literal text, or the parameter's name
    bool param = false;
  };
  struct CompiledRoute {
    const studio::Route* route;
    std::vector<Segment> segments;
    std::vector<std::string> methods;  // HEAD included where GET is
  };

  studio::Status Add(const studio::RouteGroup& group);

  std::vector<CompiledRoute> routes_;
};

// Decodes %XX escapes; malformed escapes stay as they are. With
// `plus_is_space`, "+" becomes a space as in form encoding.
std::string PercentDecode(std::string_view text, bool plus_is_space);
void PercentDecodeInto(std::string_view text, bool plus_is_space, std::string* decoded);

}  // namespace studio_host

#endif  // STUDIO_HOST_ROUTING_ROUTER_H_

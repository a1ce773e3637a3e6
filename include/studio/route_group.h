// The route group a module hands to its host, and the entry point through
// which the host obtains it after loading the module.

#ifndef STUDIO_ROUTE_GROUP_H_
#define STUDIO_ROUTE_GROUP_H_

#include <string>
#include <vector>

#include "studio/request.h"
#include "studio/response.h"

namespace studio {

using Handler = Response (*)(const Context& ctx);

struct Route {
  std::string rule;                  // "/assets", "/api/x/<name>"
  std::vector<std::string> methods;  // empty: the host's default, GET
  std::string handler_name;
  Handler handler = nullptr;
};

struct RouteGroup {
  std::string name;           // the name the host knows the group by
  std::string import_name;    // the module's own name
  std::vector<Route> routes;  // in registration order
};

// Bumped whenever a type in these headers changes shape; a module built
// against another version refuses to load.
inline constexpr int kContractVersion = 1;

// The module's one C entry point: returns the route group, or nullptr when
// the host speaks another contract version.
inline constexpr char kEntryPointName[] = "studio_module_load";
extern "C" {
using EntryPoint = const RouteGroup* (*)(int contract_version);
}

}  // namespace studio

#endif  // STUDIO_ROUTE_GROUP_H_

#include "host/routing/router.h"

#include <algorithm>

#include "studio/json/utf8.h"

namespace studio_host {
namespace {

using studio::Result;
using studio::Status;

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  parts.reserve(static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')));
  path.remove_prefix(1);  // the leading "/"
  for (;;) {
    const std::size_t slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string JoinAllow(std::vector<std::string> methods) {
  methods.emplace_back("OPTIONS");
  std::sort(methods.begin(), methods.end());
  methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
  std::string allow;
  allow.reserve(32);
  for (const std::string& m : methods) {
    if (!allow.empty()) allow += ", ";
    allow += m;
  }
  return allow;
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<Router> Router::Build(const studio::ModuleGroups& module) {
  Router router;
  for (const studio::RouteGroup& group : module.groups) {
    if (Status added = router.Add(group); !added.ok()) return added;
  }
  return router;
}

Result<Router> Router::Build(const studio::RouteGroup& group) {
  Router router;
  if (Status added = router.Add(group); !added.ok()) return added;
  return router;
}

Status Router::Add(const studio::RouteGroup& group) {
  for (const studio::Route& route : group.routes) {
    if (route.rule.empty() || route.rule[0] != '/' || route.handler == nullptr) {
      return Status::InvalidArgument("route '" + route.rule + "' cannot be served");
    }
    CompiledRoute compiled{&route, {}, {}};
    int params = 0;
    for (std::string_view part : SplitPath(route.rule)) {
      if (part.size() > 2 && part.front() == '<' && part.back() == '>') {
        compiled.segments.push_back({std::string(part.substr(1, part.size() - 2)), true});
        ++params;
      } else {
        compiled.segments.push_back({std::string(part), false});
      }
    }
    if (params > 1)
      return Status::InvalidArgument("route '" + route.rule + "' has more than one parameter");
    compiled.methods = route.methods.empty() ? std::vector<std::string>{"GET"} : route.methods;
    if (std::find(compiled.methods.begin(), compiled.methods.end(), "GET") !=
        compiled.methods.end()) {
      compiled.methods.push_back("HEAD");
    }
    routes_.push_back(std::move(compiled));
  }
  return Status();
}

RouteMatch Router::Match(std::string_view method, std::string_view path) const {
  RouteMatch match;
  if (path.empty() || path[0] != '/') return match;
  // Each segment is decoded once, then compared with every rule.
  const std::vector<std::string_view> split = SplitPath(path);
  std::vector<std::string> parts;
  parts.reserve(split.size());
  for (std::string_view part : split) parts.push_back(PercentDecode(part, false));
  std::vector<std::string> allowed;
  allowed.reserve(8);
  for (const CompiledRoute& route : routes_) {
    if (route.segments.size() != parts.size()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < parts.size() && matches; ++i) {
      const Segment& segment = route.segments[i];
      matches = segment.param ? !parts[i].empty() : parts[i] == segment.text;
    }
    if (!matches) continue;
    allowed.insert(allowed.end(), route.methods.begin(), route.methods.end());
    if (match.kind != RouteMatch::Kind::kFound &&
        std::find(route.methods.begin(), route.methods.end(), method) != route.methods.end()) {
      match.kind = RouteMatch::Kind::kFound;
      match.route = route.route;
      for (std::size_t i = 0; i < parts.size(); ++i) {
        // Handlers only ever see valid UTF-8.
        if (route.segments[i].param) {
          match.params.emplace_back(route.segments[i].text, studio::utf8::ReplaceInvalid(parts[i]));
        }
      }
    }
  }
  if (allowed.empty()) return match;
  match.allow = JoinAllow(std::move(allowed));
  if (match.kind != RouteMatch::Kind::kFound) {
    match.kind =
        method == "OPTIONS" ? RouteMatch::Kind::kOptions : RouteMatch::Kind::kMethodNotAllowed;
  }
  return match;
}

}  // namespace studio_host

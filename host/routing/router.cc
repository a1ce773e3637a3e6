/*
 * Compiles route rules into segments once, then tests each request path against them, one rule
 * after another. Build checks and adds the groups in order; Match walks the path beside each
 * rule's segments, takes the first rule that fits both path and method, and gathers the methods of
 * the rules that fit the path for the Allow value. Compiled routes keep pointers to the groups'
 * Route objects, so those must outlive the Router and stay in place. Paths are split before they
 * are percent-decoded, so an escaped slash does not divide a segment.
 */
#include "host/routing/router.h"

#include <algorithm>
#include <array>

#include "studio/json/utf8.h"

namespace studio_host {
namespace {

using studio::Result;
using studio::Status;

// The path must be non-empty and start with "/", as its first character is dropped unseen. One
// part results per slash, which is what reserve counts: "/a/b" gives "a" and "b", "/a/" gives "a"
// and "", and "/" gives one empty part.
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

// The `count` methods at `methods` as the Allow field lists them: sorted,
// once each, OPTIONS among them (`methods` has room for it).
void JoinAllow(std::string_view* methods, std::size_t count, std::string* allow) {
  methods[count++] = "OPTIONS";
  std::sort(methods, methods + count);
  allow->clear();
  for (std::size_t i = 0; i < count; ++i) {
    // Sorting put equal names side by side, so a look at the one before finds the repeats.
    if (i > 0 && methods[i] == methods[i - 1]) continue;
    if (!allow->empty()) allow->append(", ");
    allow->append(methods[i]);
  }
}

// Whether `raw`, percent-decoded once, is `text`.
bool DecodesTo(std::string_view raw, std::string_view text) {
  // `at` counts decoded characters and `i` raw ones. "%2541" equals "%41" here, not "A", since a
  // decoded "%" is not read again.
  std::size_t at = 0;
  for (std::size_t i = 0; i < raw.size(); ++i, ++at) {
    char c = raw[i];
    if (c == '%' && i + 2 < raw.size() && HexValue(raw[i + 1]) >= 0 && HexValue(raw[i + 2]) >= 0) {
      c = static_cast<char>(HexValue(raw[i + 1]) * 16 + HexValue(raw[i + 2]));
      i += 2;
    }
    if (at >= text.size() || text[at] != c) return false;
  }
  return at == text.size();
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plus_is_space) {
  std::string out;
  PercentDecodeInto(text, plus_is_space, &out);
  return out;
}

void PercentDecodeInto(std::string_view text, bool plus_is_space, std::string* decoded) {
  std::string& out = *decoded;
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two hex digits within the text: "%41" becomes "A" (4 * 16 + 1 = 65), while
    // "%4" and "%zz" are copied character by character.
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
    // SplitPath below needs the leading slash checked here.
    if (route.rule.empty() || route.rule[0] != '/' || route.handler == nullptr) {
      return Status::InvalidArgument("route '" + route.rule + "' cannot be served");
    }
    CompiledRoute compiled{&route, {}, {}};
    int params = 0;
    for (std::string_view part : SplitPath(route.rule)) {
      // "<>" has no name and stays a literal segment.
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
    // HEAD is added even when the rule lists it itself; JoinAllow drops the repeat.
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
  Match(method, path, &match);
  return match;
}

void Router::Match(std::string_view method, std::string_view path, RouteMatch* out) const {
  RouteMatch& match = *out;
  match.kind = RouteMatch::Kind::kNotFound;
  match.route = nullptr;
  match.allow.clear();
  std::size_t params = 0;
  if (path.empty() || path[0] != '/') return match.params.clear();
  // The methods of the rules that match the path; a rule has a handful.
  std::array<std::string_view, 64> allowed;
  std::size_t allowed_count = 0;
  bool any = false;
  for (const CompiledRoute& route : routes_) {
    // The path's segments against the rule's, each decoded as it is read.
    std::string_view rest = path.substr(1);
    bool matches = true;
    for (std::size_t i = 0; i < route.segments.size() && matches; ++i) {
      // A null data() marks the path as used up, which emptiness alone cannot: after the "a" of
      // "/a/" the rest is empty but not null, so one more segment is still to be matched and "/a/"
      // does not fit the rule "/a".
      if (rest.data() == nullptr) {
        matches = false;  // the path has fewer segments
        break;
      }
      const std::size_t slash = rest.find('/');
      const std::string_view raw = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      const Segment& segment = route.segments[i];
      matches = segment.param ? !raw.empty() : DecodesTo(raw, segment.text);
    }
    if (!matches || rest.data() != nullptr) continue;  // or the path has more segments
    any = true;
    for (const std::string& m : route.methods) {
      // One slot stays free for the OPTIONS that JoinAllow writes, so at most 63 methods are kept.
      if (allowed_count + 1 < allowed.size()) allowed[allowed_count++] = m;
    }
    // The first fit wins; later rules only add their methods to the Allow value.
    if (match.kind == RouteMatch::Kind::kFound ||
        std::find(route.methods.begin(), route.methods.end(), method) == route.methods.end()) {
      continue;
    }
    match.kind = RouteMatch::Kind::kFound;
    match.route = route.route;
    std::string_view raws = path.substr(1);
    for (const Segment& segment : route.segments) {
      const std::size_t slash = raws.find('/');
      const std::string_view raw = raws.substr(0, slash);
      raws = slash == std::string_view::npos ? std::string_view() : raws.substr(slash + 1);
      if (!segment.param) continue;
      // Kept from the last match, so that their strings keep their room.
      if (match.params.size() <= params) match.params.emplace_back();
      auto& [name, value] = match.params[params++];
      name.assign(segment.text);
      PercentDecodeInto(raw, false, &value);
      // Handlers only ever see valid UTF-8.
      if (!studio::utf8::IsValid(value)) value = studio::utf8::ReplaceInvalid(value);
    }
  }
  // Drops what an earlier request left beyond this one's parameters.
  match.params.resize(params);
  if (!any) return;
  JoinAllow(allowed.data(), allowed_count, &match.allow);
  if (match.kind != RouteMatch::Kind::kFound) {
    // Reached only when no rule that fits the path lists the method; a rule with its own OPTIONS
    // is kFound instead.
    match.kind =
        method == "OPTIONS" ? RouteMatch::Kind::kOptions : RouteMatch::Kind::kMethodNotAllowed;
  }
}

}  // namespace studio_host

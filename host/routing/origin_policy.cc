/*
 * Checks a request's Host, Origin and Sec-Fetch-Site fields and picks the CORS fields of its
 * answer. MakeOriginPolicy brings server names and origins into one canonical form, lower case and
 * without a name's final dot, and the request-time functions bring the headers into the same form,
 * so that matching is plain string equality. RefusalStatus comes first; CorsHeaders does not
 * repeat its checks. The code keeps no state of its own: what it needs comes in with the policy
 * and the header views.
 */
#include "host/routing/origin_policy.h"

#include <algorithm>
#include <cctype>

namespace studio_host {
namespace {

using studio::Result;
using studio::Status;

std::string Lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(),
                                      [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The host part of a Host value or of an origin's authority: without the
// port, an IPv6 literal with its brackets, without a trailing dot.
std::string_view HostPart(std::string_view authority) {
  // An IPv6 literal has colons of its own, so it is cut at the bracket: "[::1]:8080" gives
  // "[::1]".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  std::string_view host = authority.substr(0, authority.find(':'));
  if (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

bool IsLoopbackIpv4(std::string_view host) {
  int parts = 0;
  std::string_view first;
  // A fifth part ends the loop with parts == 5, so longer names fail the final test.
  while (parts < 5) {
    const std::size_t dot = host.find('.');
    const std::string_view part = host.substr(0, dot);
    if (!IsDigits(part) || part.size() > 3) return false;
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    if (value > 255) return false;
    if (parts++ == 0) first = part;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4 && first == "127";
}

// `host` in lower case.
bool IsLoopbackName(std::string_view host) {
  // The dot in the suffix matters: "app.localhost" matches, "notlocalhost" does not.
  return host == "localhost" || host.ends_with(".localhost") || host == "[::1]" ||
         IsLoopbackIpv4(host);
}

// "scheme://authority" of an origin, or nothing when it is not one.
std::optional<std::string_view> OriginAuthority(std::string_view origin) {
  // Expects lower case, as the scheme is compared exactly. The result is a view into `origin`, so
  // the caller must keep that string alive.
  std::size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = origin.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view authority = origin.substr(scheme_end + 3);
  if (authority.empty() || authority.find_first_of("/?#@ ") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view host = HostPart(authority);
  // What HostPart left over: for "localhost.:80" that is ".:80", and ":80" once the dot is gone.
  // Only a port of digits may remain, so "[::1]x" fails.
  std::string_view rest = authority.substr(std::min(authority.size(), host.size()));
  if (rest.starts_with('.')) rest.remove_prefix(1);  // the name's final dot
  if (host.empty() || (!rest.empty() && !(rest.starts_with(':') && IsDigits(rest.substr(1))))) {
    return std::nullopt;
  }
  return authority;
}

// `authority` (lower case) with its name's final dot dropped: "localhost."
// and "localhost" are one name.
std::string CanonicalAuthority(std::string_view authority) {
  // The port is kept as written: "example.org.:8080" becomes "example.org:8080", while "host:80"
  // and "host" stay different.
  const std::string_view host = HostPart(authority);
  std::string_view rest = authority.substr(std::min(authority.size(), host.size()));
  if (rest.starts_with('.')) rest.remove_prefix(1);
  return std::string(host) + std::string(rest);
}

// `origin` in lower case with its authority canonical; as it is in lower
// case when it is no origin of http[s]://host[:port] ("null").
std::string CanonicalOrigin(std::string_view origin) {
  std::string lower = Lower(origin);
  const std::optional<std::string_view> authority = OriginAuthority(lower);
  if (!authority) return lower;
  return lower.substr(0, lower.size() - authority->size()) + CanonicalAuthority(*authority);
}

bool IsSafeMethod(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

bool Contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

bool IsListedOrigin(const OriginPolicy& policy, std::string_view origin) {
  // An Origin of "null" matches nothing, since MakeOriginPolicy admits only http and https
  // origins.
  return !origin.empty() && Contains(policy.allowed_origins, CanonicalOrigin(origin));
}

bool IsOwnOrigin(std::string_view origin, std::string_view host, std::string_view scheme) {
  const std::string lower = Lower(origin);
  const std::optional<std::string_view> authority = OriginAuthority(lower);
  if (!authority || host.empty()) return false;
  if (!scheme.empty() && !lower.starts_with(Lower(scheme) + "://")) return false;
  return CanonicalAuthority(*authority) == CanonicalAuthority(Lower(host));
}

}  // namespace

Result<OriginPolicy> MakeOriginPolicy(std::string_view listen_address,
                                      const std::vector<std::string>& server_names,
                                      const std::vector<std::string>& allowed_origins) {
  OriginPolicy policy;
  for (const std::string& name : server_names) {
    // HostPart returns a view into the temporary made by Lower, so it must be copied within this
    // statement.
    const std::string host(HostPart(Lower(name)));
    // Also met by a name that is only a port or a dot, such as ":80".
    if (host.empty()) return Status::InvalidArgument("--server-name: empty name");
    policy.server_names.push_back(host);
  }
  for (const std::string& origin : allowed_origins) {
    if (!OriginAuthority(Lower(origin))) {
      return Status::InvalidArgument("--allow-origin: '" + origin +
                                     "' is not of the form http[s]://host[:port]");
    }
    policy.allowed_origins.push_back(CanonicalOrigin(origin));
  }
  policy.check_host = IsLoopbackAddress(listen_address) || !policy.server_names.empty();
  return policy;
}

bool IsLoopbackAddress(std::string_view address) {
  const std::string lower = Lower(address);
  // A listening address may be a bare "::1", which IsLoopbackName knows only in brackets.
  return lower == "::1" || IsLoopbackName(lower);
}

int RefusalStatus(const OriginPolicy& policy, std::string_view method,
                  const OriginHeaders& headers) {
  // Comes before the method test, so that reads under a foreign Host are refused too.
  if (policy.check_host && !headers.host.empty()) {
    const std::string host(HostPart(Lower(headers.host)));
    if (!IsLoopbackName(host) && !Contains(policy.server_names, host)) return 421;
  }
  if (IsSafeMethod(method)) return 0;
  const bool listed = IsListedOrigin(policy, headers.origin);
  if (!headers.origin.empty() && !listed &&
      !IsOwnOrigin(headers.origin, headers.host, headers.scheme)) {
    return 403;
  }
  // Reached with a listed, own or absent Origin; a listed one is exempt, the other two are refused
  // when the browser reports a cross-site request.
  if (!listed && Lower(headers.sec_fetch_site) == "cross-site") return 403;
  return 0;
}

HeaderList CorsHeaders(const OriginPolicy& policy, std::string_view method,
                       const OriginHeaders& headers, std::string_view allow) {
  HeaderList out;
  if (policy.allowed_origins.empty()) return out;
  // Sent even when this origin is not listed, so that a cache does not reuse an answer made for
  // one origin for another.
  out.emplace_back("Vary", "Origin");
  if (!IsListedOrigin(policy, headers.origin)) return out;
  // Echoed as sent, not in canonical form, because the browser compares it with its own spelling.
  out.emplace_back("Access-Control-Allow-Origin", std::string(headers.origin));
  if (method == "OPTIONS" && !headers.request_method.empty() && !allow.empty()) {
    out.emplace_back("Access-Control-Allow-Methods", std::string(allow));
    out.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    // In seconds: a browser may reuse the preflight's result for up to ten minutes.
    out.emplace_back("Access-Control-Max-Age", "600");
  }
  return out;
}

}  // namespace studio_host

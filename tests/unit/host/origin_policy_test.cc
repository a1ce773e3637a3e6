/*
 * Runs the origin policy through tables of requests and flag values. MakeOriginPolicy turns the
 * listening address, server names and allowed origins into a policy or an error; RefusalStatus
 * then decides from the method and headers whether a request is refused, and CorsHeaders which
 * headers its answer carries. The policies here come from those three inputs alone, so no server
 * has to run.
 */
#include "host/routing/origin_policy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using studio_host::CorsHeaders;
using studio_host::HeaderList;
using studio_host::MakeOriginPolicy;
using studio_host::OriginHeaders;
using studio_host::OriginPolicy;
using studio_host::RefusalStatus;

// A policy that cannot be made is recorded as a failure and replaced by an empty one, so the value
// of a failed result is not read and the calling test goes on.
OriginPolicy Policy(const std::string& address, std::vector<std::string> names = {},
                    std::vector<std::string> origins = {}) {
  auto policy = MakeOriginPolicy(address, names, origins);
  EXPECT_TRUE(policy.ok()) << policy.message();
  return policy.ok() ? *policy : OriginPolicy();
}

TEST(OriginPolicyTest, RefusalsByHostOriginAndFetchSite) {
  const OriginPolicy loopback = Policy("127.0.0.1", {"studio.lan"}, {"http://front.example:3000"});
  const OriginPolicy anywhere = Policy("0.0.0.0");
  // A status of 0 means the request is let through, 421 that its Host is not one of ours, and 403
  // that its origin or fetch site is refused. The policy is a pointer to a local of the test,
  // which outlives the table.
  struct Case {
    const OriginPolicy* policy;
    std::string method;
    OriginHeaders headers;
    int status;
  };
  const std::vector<Case> cases = {
      {&loopback, "POST", {}, 0},
      {&loopback, "POST", {.host = "127.0.0.1:8080"}, 0},
      {&loopback, "GET", {.host = "evil.example:8080"}, 421},
      {&loopback, "POST", {.host = "evil.example"}, 421},
      {&loopback, "GET", {.host = "127.0.0.1.evil.example"}, 421},
      {&loopback, "GET", {.host = "127.0.0.256"}, 421},
      {&loopback, "GET", {.host = "127.1"}, 421},
      {&loopback, "GET", {.host = "[::1]:80"}, 0},
      {&loopback, "GET", {.host = "LOCALHOST."}, 0},
      {&loopback, "GET", {.host = "studio.lan:8080"}, 0},
      {&anywhere, "GET", {.host = "evil.example"}, 0},  // no names given: any name
      {&loopback, "POST", {.host = "127.0.0.1:8080", .origin = "http://127.0.0.1:8080"}, 0},
      {&loopback, "POST", {.host = "studio.lan", .origin = "https://studio.lan"}, 0},
      {&loopback, "POST", {.host = "127.0.0.1:8080", .origin = "http://127.0.0.1:8081"}, 403},
      {&loopback, "POST", {.host = "127.0.0.1:8080", .origin = "null"}, 403},
      {&loopback, "POST", {.host = "127.0.0.1:8080", .origin = "http://evil.example"}, 403},
      {&loopback, "GET", {.host = "127.0.0.1:8080", .origin = "http://evil.example"}, 0},
      {&loopback, "OPTIONS", {.origin = "http://evil.example"}, 0},
      {&loopback, "PUT", {.origin = "http://evil.example"}, 403},
      {&loopback, "POST", {.sec_fetch_site = "cross-site"}, 403},
      {&loopback, "POST", {.sec_fetch_site = "Cross-Site"}, 403},
      {&loopback, "POST", {.sec_fetch_site = "same-site"}, 0},
      {&loopback,
       "POST",
       {.origin = "http://FRONT.example:3000", .sec_fetch_site = "cross-site"},
       0},
      {&anywhere, "POST", {.host = "x", .origin = "http://front.example:3000"}, 403},
      // A name's final dot names the same host, on either side.
      {&loopback, "POST", {.host = "localhost:8080", .origin = "http://localhost.:8080"}, 0},
      {&loopback, "POST", {.host = "localhost.:8080", .origin = "http://localhost:8080"}, 0},
      {&loopback, "POST", {.host = "studio.lan.", .origin = "http://studio.lan"}, 0},
      {&loopback, "POST", {.host = "127.0.0.1", .origin = "http://front.example.:3000"}, 0},
      // Where the scheme is known (TLS, or a trusted proxy's word), the
      // origin's must be it.
      {&loopback,
       "POST",
       {.host = "studio.lan", .origin = "https://studio.lan", .scheme = "https"},
       0},
      {&loopback,
       "POST",
       {.host = "studio.lan", .origin = "http://studio.lan", .scheme = "https"},
       403},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RefusalStatus(*c.policy, c.method, c.headers), c.status)
        << c.method << " Host: " << c.headers.host << " Origin: " << c.headers.origin
        << " Sec-Fetch-Site: " << c.headers.sec_fetch_site;
  }
}

TEST(OriginPolicyTest, CorsForAllowedOriginsOnly) {
  const OriginPolicy policy = Policy("127.0.0.1", {}, {"http://front.example:3000"});
  using testing::ElementsAre;
  using testing::Pair;
  // A plain request from an allowed origin gets only that origin back; the method list in the last
  // argument is left out.
  EXPECT_THAT(CorsHeaders(policy, "POST", {.origin = "http://front.example:3000"}, "OPTIONS, POST"),
              ElementsAre(Pair("Vary", "Origin"),
                          Pair("Access-Control-Allow-Origin", "http://front.example:3000")));
  // OPTIONS with a requested method is a preflight, so the answer adds the method list it was
  // given, the allowed header and how many seconds a browser may keep the result.
  EXPECT_THAT(CorsHeaders(policy, "OPTIONS",
                          {.origin = "http://front.example:3000", .request_method = "POST"},
                          "OPTIONS, POST"),
              ElementsAre(Pair("Vary", "Origin"),
                          Pair("Access-Control-Allow-Origin", "http://front.example:3000"),
                          Pair("Access-Control-Allow-Methods", "OPTIONS, POST"),
                          Pair("Access-Control-Allow-Headers", "Content-Type"),
                          Pair("Access-Control-Max-Age", "600")));
  // An origin that is not allowed still gets Vary, because a cache could otherwise hand this
  // answer to an allowed origin, which needs other headers.
  EXPECT_THAT(CorsHeaders(policy, "GET", {.origin = "http://evil.example"}, "GET"),
              ElementsAre(Pair("Vary", "Origin")));
  // With no allowed origins the headers are the same for everyone, so even Vary is left out.
  EXPECT_THAT(CorsHeaders(Policy("127.0.0.1"), "GET", {.origin = "http://evil.example"}, "GET"),
              testing::IsEmpty());
}

TEST(OriginPolicyTest, HostCheckFollowsTheListeningAddress) {
  EXPECT_TRUE(Policy("127.0.0.1").check_host);
  // Other addresses that begin with 127 are loopback too, not only 127.0.0.1.
  EXPECT_TRUE(Policy("127.8.9.10").check_host);
  EXPECT_TRUE(Policy("::1").check_host);
  EXPECT_TRUE(Policy("localhost").check_host);
  EXPECT_FALSE(Policy("0.0.0.0").check_host);
  EXPECT_FALSE(Policy("::").check_host);
  // Giving a server name turns the check on even when listening on all addresses; without names
  // there is nothing to compare a Host with.
  EXPECT_TRUE(Policy("0.0.0.0", {"studio.lan"}).check_host);
}

TEST(OriginPolicyTest, BadFlagValuesAreRefused) {
  // In turn: no scheme, no host, a path after the host, a port that is no number, a scheme other
  // than http or https, and a space in the host.
  for (const std::string origin : {"front.example", "http://", "http://front.example/",
                                   "http://front.example:x", "file:///tmp", "http://a b"}) {
    auto policy = MakeOriginPolicy("127.0.0.1", {}, {origin});
    EXPECT_EQ(policy.code(), studio::StatusCode::kInvalidArgument) << origin;
    EXPECT_THAT(policy.message(), testing::HasSubstr("--allow-origin: '" + origin + "'"));
  }
  // Only a port is given here, so no name is left once it is taken off.
  auto empty = MakeOriginPolicy("127.0.0.1", {":8080"}, {});
  EXPECT_THAT(empty.message(), testing::HasSubstr("--server-name: empty name"));
}

}  // namespace

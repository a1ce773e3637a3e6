// Trusted proxies: which peers they are, and what their X-Forwarded-*
// fields then say of a request.

#include "host/routing/trusted_proxies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/matchers.h"

namespace {

using studio_host::HeaderField;
using studio_host::RequestHead;
using studio_host::TrustedProxies;
using studio_host::ViewOf;

// A list that does not parse fails the test, yet an empty TrustedProxies comes back, so the failed
// result is never dereferenced.
TrustedProxies Proxies(const std::vector<std::string>& items) {
  auto proxies = TrustedProxies::Parse(items);
  EXPECT_TRUE(proxies.ok()) << proxies.message();
  return proxies.ok() ? *proxies : TrustedProxies();
}

TEST(TrustedProxiesTest, NetworksAndAddresses) {
  const TrustedProxies proxies = Proxies({"10.0.0.0/8", "127.0.0.1", "fd00::/8", "::1"});
  for (const char* inside : {"10.1.2.3", "127.0.0.1", "fd12::5", "::1", "::ffff:10.9.9.9"}) {
    EXPECT_TRUE(proxies.Contains(inside)) << inside;
  }
  for (const char* outside : {"11.0.0.1", "127.0.0.2", "fe80::1", "::2", "not an address", ""}) {
    EXPECT_FALSE(proxies.Contains(outside)) << outside;
  }
  // Parsed one at a time, so each must be refused by itself: 33 and 129 exceed the 32 and 128 bits
  // of their addresses.
  for (const char* bad :
       {"10.0.0.0/33", "10.0.0/8", "::1/129", "1.2.3.4/", "host.example", "1:2"}) {
    EXPECT_THAT(TrustedProxies::Parse({bad}),
                studio_test::StatusIs(studio::StatusCode::kInvalidArgument, "--trusted-proxy"))
        << bad;
  }
}

TEST(TrustedProxiesTest, WhatARequestSaysOfItsClient) {
  const TrustedProxies proxies = Proxies({"127.0.0.1", "10.0.0.0/8"});
  const std::vector<HeaderField> fields = {
      {"Host", "127.0.0.1:8080"},
      {"X-Forwarded-For", "spoofed, 203.0.113.7, 10.0.0.2"},
      {"X-Forwarded-Proto", "https"},
      {"X-Forwarded-Host", "studio.example:8443"},
  };
  RequestHead head;
  head.fields = fields;
  struct Case {
    std::string peer;
    bool tls;
    std::string client, scheme, host;
  };
  const std::vector<Case> cases = {
      // From a proxy of ours: the last address that is none of ours.
      {"127.0.0.1", false, "203.0.113.7", "https", "studio.example:8443"},
      {"10.0.0.9", false, "203.0.113.7", "https", "studio.example:8443"},
      // From anybody else the fields are that client's words.
      {"198.51.100.1", false, "198.51.100.1", "", "127.0.0.1:8080"},
      {"198.51.100.1", true, "198.51.100.1", "https", "127.0.0.1:8080"},
  };
  for (const Case& c : cases) {
    const studio_host::ForwardedView view = ViewOf(proxies, c.peer, c.tls, head);
    EXPECT_EQ(view.client, c.client) << c.peer;
    EXPECT_EQ(view.scheme, c.scheme) << c.peer;
    EXPECT_EQ(view.host, c.host) << c.peer;
  }
  // Without forwarded fields even a trusted peer is itself the client; the scheme is then "http",
  // where an untrusted peer without TLS gets an empty one.
  const std::vector<HeaderField> bare = {{"Host", "a"}};
  head.fields = bare;
  const studio_host::ForwardedView plain = ViewOf(proxies, "127.0.0.1", false, head);
  EXPECT_EQ(plain.client, "127.0.0.1");
  EXPECT_EQ(plain.scheme, "http");
  EXPECT_EQ(plain.host, "a");
}

}  // namespace

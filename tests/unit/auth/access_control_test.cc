// The decision of who may do what, and its parts: Basic credentials, the
// keyed hash, the cache of checked credentials and the limit on failures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "host/auth/access_control.h"
#include "host/auth/basic_credentials.h"
#include "host/auth/credential_cache.h"
#include "host/auth/failure_limiter.h"
#include "host/auth/keyed_hash.h"
#include "host/auth/request_access.h"
#include "tests/support/matchers.h"

namespace {

using std::chrono::seconds;
using studio_host::AccessControl;
using studio_host::AccessDecision;
using studio_host::AccessRequest;
using studio_host::AccessSettings;
using studio_host::ClientKey;
using studio_host::CredentialCache;
using studio_host::Digest128;
using studio_host::FailureLimiter;
using studio_host::HashKey;
using studio_host::ParseBasicAuthorization;
using studio_host::Role;
using studio_host::RouteClass;
using studio_host::SignedIn;
using studio_host::UserSet;
using studio_test::IsOk;
using testing::HasSubstr;

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::time_point() + std::chrono::hours(1000);

TEST(BasicCredentialsTest, ParsesTheSchemeCaseBlindlyAndSplitsAtTheFirstColon) {
  const struct {
    std::string value;
    bool ok;
    std::string user, password;
  } cases[] = {
      {"Basic ZWQ6ZWQtcHc=", true, "ed", "ed-pw"},
      {"basic   ZWQ6ZWQtcHc= ", true, "ed", "ed-pw"},
      {"BASIC ZWQ6ZWQtcHc", true, "ed", "ed-pw"},        // padding left out
      {"Basic YTpiOmM=", true, "a", "b:c"},              // "a:b:c"
      {"Basic OnB3", true, "", "pw"},                    // ":pw"
      {"Basic w6k6w7w=", true, "\xc3\xa9", "\xc3\xbc"},  // UTF-8
      {"Basic ZWQ=", false, "", ""},                     // "ed": no colon
      {"Basic ZWQ6ZWQtcHc=x", false, "", ""},
      {"Basic ZW*6ZWQtcHc=", false, "", ""},
      {"Basic ZWR=", false, "", ""},  // stray bits: one value, one spelling
      {"Basic", false, "", ""},
      {"Basic ", false, "", ""},
      {"Bearer ZWQ6ZWQtcHc=", false, "", ""},
      {"Basicx ZWQ6ZWQtcHc=", false, "", ""},
      {"Basic " + std::string(5000, 'A'), false, "", ""},  // too long to look at
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto credentials = ParseBasicAuthorization(c.value);
    ASSERT_EQ(credentials.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(credentials->user, c.user);
    EXPECT_EQ(credentials->password, c.password);
  }
}

// The reference implementation's vectors: key 00 01 .. 0f, messages
// 00 01 .. of each length.
TEST(KeyedHashTest, MatchesTheReferenceVectors) {
  const HashKey key = {0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
  std::string message;
  for (int i = 0; i < 15; ++i) message.push_back(static_cast<char>(i));
  EXPECT_EQ(studio_host::SipHash64(key, ""), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(studio_host::SipHash64(key, message.substr(0, 8)), 0x93f5f5799a932462ULL);
  EXPECT_EQ(studio_host::SipHash64(key, message), 0xa129ca6149be45e5ULL);
  const Digest128 empty = studio_host::SipHash128(key, "");
  EXPECT_EQ(empty.low, 0xe6a825ba047f81a3ULL);
  EXPECT_EQ(empty.high, 0x930255c71472f66dULL);
  EXPECT_NE(studio_host::RandomHashKey(), studio_host::RandomHashKey());
}

TEST(CredentialCacheTest, RemembersForAMinuteByTheExactValue) {
  CredentialCache cache;
  cache.Remember("Basic ZWQ6ZWQtcHc=", {"ed", Role::kWriter}, kStart);
  const auto found = cache.Find("Basic ZWQ6ZWQtcHc=", kStart + seconds(59));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->user, "ed");
  EXPECT_EQ(found->role, Role::kWriter);
  EXPECT_FALSE(cache.Find("Basic ZWQ6ZWQtcHc", kStart));
  EXPECT_FALSE(cache.Find("basic ZWQ6ZWQtcHc=", kStart));
  EXPECT_FALSE(cache.Find("Basic ZWQ6ZWQtcHc=", kStart + seconds(60)));
}

TEST(CredentialCacheTest, StaysWithinItsCapacity) {
  CredentialCache cache;
  const std::size_t many = CredentialCache::kCapacity * 2;
  for (std::size_t i = 0; i < many; ++i) {
    cache.Remember("Basic " + std::to_string(i), {"u", Role::kReader}, kStart);
  }
  std::size_t held = 0;
  for (std::size_t i = 0; i < many; ++i) {
    held += cache.Find("Basic " + std::to_string(i), kStart).has_value() ? 1 : 0;
  }
  EXPECT_LE(held, CredentialCache::kCapacity);
  EXPECT_GT(held, CredentialCache::kCapacity / 2);
  EXPECT_TRUE(cache.Find("Basic " + std::to_string(many - 1), kStart)) << "the newest stays";
}

TEST(FailureLimiterTest, TenFailuresInAMinuteBlockForAMinute) {
  FailureLimiter limiter;
  for (int i = 0; i < 9; ++i) limiter.Fail("10.0.0.1", kStart + seconds(i));
  EXPECT_EQ(limiter.BlockedFor("10.0.0.1", kStart + seconds(9)), seconds(0));
  limiter.Fail("10.0.0.1", kStart + seconds(9));
  EXPECT_EQ(limiter.BlockedFor("10.0.0.1", kStart + seconds(9)), seconds(60));
  EXPECT_EQ(limiter.BlockedFor("10.0.0.1", kStart + std::chrono::milliseconds(9500)), seconds(60))
      << "rounded up";
  EXPECT_EQ(limiter.BlockedFor("10.0.0.1", kStart + seconds(68)), seconds(1));
  EXPECT_EQ(limiter.BlockedFor("10.0.0.1", kStart + seconds(69)), seconds(0));
  EXPECT_EQ(limiter.BlockedFor("10.0.0.2", kStart + seconds(9)), seconds(0)) << "others go on";
  // After the block it takes ten failures again.
  for (int i = 0; i < 9; ++i) limiter.Fail("10.0.0.1", kStart + seconds(70));
  EXPECT_EQ(limiter.BlockedFor("10.0.0.1", kStart + seconds(70)), seconds(0));
}

TEST(FailureLimiterTest, FailuresOlderThanAMinuteDoNotCount) {
  FailureLimiter limiter;
  for (int i = 0; i < 30; ++i) limiter.Fail("c", kStart + seconds(7 * i));  // 9 a minute
  EXPECT_EQ(limiter.BlockedFor("c", kStart + seconds(7 * 29)), seconds(0));
}

TEST(FailureLimiterTest, ClientsAreKeyedByAddressAndIpv6Network) {
  const struct {
    std::string address, key;
  } cases[] = {
      {"192.0.2.7", "192.0.2.7"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"[2001:DB8:1:2:bbbb:cccc:dddd:eeee]", "2001:db8:1:2::/64"},
      {"2001:db8::1", "2001:db8:0:0::/64"},
      {"fe80::1%eth0", "fe80:0:0:0::/64"},
      {"::1", "0:0:0:0::/64"},
      {"::ffff:192.0.2.7", "192.0.2.7"},
      {"64:ff9b::192.0.2.7", "64:ff9b:0:0::/64"},
      {"not:an:address:zzzz", "not:an:address:zzzz"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
  };
  for (const auto& c : cases) EXPECT_EQ(ClientKey(c.address), c.key) << c.address;
}

// Made by htpasswd -B -C 4: ed's password is "ed-pw", rita's "rita-pw".
constexpr char kEd[] = "$2y$04$V7MrZQwXzsICTb8Bli9Aje/jsoyFc4gKbCAsQCNg1NI45iE/fxSZy";
constexpr char kRita[] = "$2y$04$9xokAwcgLZnuIUCIe6ILUOZRxcIjzGkRTw4LAdCWrXAg/X3vgVsWu";
constexpr char kEdNew[] = "$2y$04$qQ.cCLckUjy7NCFCZxOcnu3lVUm/YSCuWSqFZzbatDzoaYjliauHi";
constexpr char kAsEd[] = "Basic ZWQ6ZWQtcHc=";        // ed:ed-pw
constexpr char kAsRita[] = "Basic cml0YTpyaXRhLXB3";  // rita:rita-pw
constexpr char kWrongEd[] = "Basic ZWQ6d3Jvbmc=";     // ed:wrong
constexpr char kNobody[] = "Basic bm9ib2R5OmVkLXB3";  // nobody:ed-pw
constexpr char kAsEdNew[] = "Basic ZWQ6bmV3LXB3";     // ed:new-pw

std::shared_ptr<const UserSet> Users(const char* ed_hash = kEd, bool private_reads = false) {
  return UserSet::Make({{"ed", ed_hash, 1}}, {{"rita", kRita, 1}}, private_reads);
}

TEST(AccessControlTest, DecidesByRouteCredentialsAndSettings) {
  AccessControl open({}, nullptr);
  AccessControl open_read_only({.read_only = true}, nullptr);
  AccessControl writers({}, Users());
  AccessControl readers({}, Users(kEd, true));
  AccessControl mirror({.read_only = true}, Users(kEd, true));
  const auto R = RouteClass::kRead, W = RouteClass::kWrite, S = RouteClass::kSession,
             I = RouteClass::kSignIn, O = RouteClass::kOpen;
  const struct {
    AccessControl* control;
    RouteClass route;
    std::string authorization;
    bool secure;
    int status;
    std::string user;  // empty: nobody
    bool may_write;
  } cases[] = {
      {&open, W, "", true, 0, "", true},
      {&open, S, kWrongEd, true, 0, "", true},  // no users: nothing to check
      {&open_read_only, W, "", true, 403, "", false},
      {&open_read_only, S, "", true, 0, "", false},
      {&writers, R, "", true, 0, "", false},
      {&writers, R, "", false, 0, "", false},  // no password to protect
      {&writers, S, "", true, 0, "", false},
      {&writers, I, "", true, 401, "", false},
      {&writers, I, kAsEd, true, 0, "ed", true},
      {&writers, I, kAsRita, true, 0, "rita", false},
      {&writers, W, "", true, 401, "", false},
      {&writers, W, kAsEd, true, 0, "ed", true},
      {&writers, W, kAsRita, true, 403, "rita", false},
      {&writers, W, kWrongEd, true, 401, "", false},
      {&writers, W, kNobody, true, 401, "", false},
      {&writers, W, "Bearer x", true, 401, "", false},
      {&writers, R, kWrongEd, true, 401, "", false},  // wrong is wrong on open reads too
      {&writers, R, kAsRita, true, 0, "rita", false},
      {&writers, W, "", false, 403, "", false},     // never asks for a password in clear
      {&writers, W, kAsEd, false, 403, "", false},  // nor takes one
      {&readers, R, "", true, 401, "", false},
      {&readers, R, kAsRita, true, 0, "rita", false},
      {&readers, R, kAsEd, true, 0, "ed", true},
      {&readers, S, "", true, 0, "", false},
      {&readers, O, "", true, 0, "", false},
      {&readers, O, kWrongEd, false, 0, "", false},
      {&mirror, W, kAsEd, true, 403, "", false},
      {&mirror, R, kAsEd, true, 0, "ed", false},
      {&mirror, R, "", true, 401, "", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    const AccessRequest request{c.route, c.authorization, "127.0.0.1", c.secure};
    const AccessDecision decision = c.control->Decide(request, kStart);
    EXPECT_EQ(decision.status, c.status);
    EXPECT_EQ(decision.who ? decision.who->user : "", c.user);
    EXPECT_EQ(decision.may_write, c.may_write);
  }
}

TEST(AccessControlTest, QuickDecisionsLeaveOnlyUncheckedCredentialsForLater) {
  AccessControl writers({}, Users());
  const AccessRequest as_ed{RouteClass::kWrite, kAsEd, "c"};
  EXPECT_TRUE(writers.DecideQuickly({RouteClass::kWrite, "", "c"}, kStart));
  EXPECT_TRUE(writers.DecideQuickly({RouteClass::kOpen, kAsEd, "c"}, kStart));
  EXPECT_FALSE(writers.DecideQuickly(as_ed, kStart)) << "needs a hash check";
  EXPECT_EQ(writers.Decide(as_ed, kStart).status, 0);
  const auto cached = writers.DecideQuickly(as_ed, kStart + seconds(59));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->who->user, "ed");
  EXPECT_FALSE(writers.DecideQuickly(as_ed, kStart + seconds(60))) << "a minute at most";
  EXPECT_FALSE(writers.DecideQuickly({RouteClass::kWrite, kWrongEd, "c"}, kStart))
      << "failures are checked each time";
}

TEST(AccessControlTest, GuessingIsRefusedWhateverTheClientSendsAndCounted) {
  int failures = 0;
  AccessControl writers({}, Users(), [&failures] { ++failures; });
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(writers.Decide({RouteClass::kWrite, kWrongEd, "10.0.0.9"}, kStart).status, 401);
  }
  EXPECT_EQ(failures, 10);
  for (const char* authorization : {kAsEd, "", kWrongEd}) {
    const AccessDecision decision =
        writers.Decide({RouteClass::kRead, authorization, "10.0.0.9"}, kStart + seconds(1));
    EXPECT_EQ(decision.status, 429);
    EXPECT_EQ(decision.retry_after, seconds(59));
  }
  EXPECT_EQ(failures, 10) << "refused unchecked";
  EXPECT_EQ(writers.Decide({RouteClass::kOpen, "", "10.0.0.9"}, kStart).status, 0) << "probes";
  EXPECT_EQ(writers.Decide({RouteClass::kWrite, kAsEd, "10.0.0.8"}, kStart).status, 0);
  EXPECT_EQ(writers.Decide({RouteClass::kWrite, kAsEd, "10.0.0.9"}, kStart + seconds(61)).status,
            0);
}

TEST(AccessControlTest, ReplacingTheUsersForgetsCheckedCredentials) {
  AccessControl writers({}, Users());
  EXPECT_FALSE(writers.open());
  EXPECT_EQ(writers.Decide({RouteClass::kWrite, kAsEd, "c"}, kStart).status, 0);
  writers.Replace(Users(kEdNew));
  EXPECT_EQ(writers.Decide({RouteClass::kWrite, kAsEd, "c"}, kStart).status, 401);
  EXPECT_EQ(writers.Decide({RouteClass::kWrite, kAsEdNew, "c"}, kStart).status, 0);
  writers.Replace(nullptr);
  EXPECT_TRUE(writers.open());
  EXPECT_EQ(writers.Decide({RouteClass::kWrite, "", "c"}, kStart).status, 0);
}

TEST(AccessControlTest, ChallengeRealmAndTransport) {
  EXPECT_EQ(studio_host::BasicChallenge("studio-host"),
            "Basic realm=\"studio-host\", charset=\"UTF-8\"");
  EXPECT_EQ(studio_host::RefusalMessage(401), "Unauthorized");
  EXPECT_EQ(studio_host::RefusalMessage(403), "Forbidden");
  EXPECT_EQ(studio_host::RefusalMessage(429), "Too Many Requests");
  EXPECT_THAT(studio_host::CheckRealm("Team library \xc3\xa9"), IsOk());
  for (const char* bad : {"", "a\"b", "a\\b", "a\nb"}) {
    EXPECT_FALSE(studio_host::CheckRealm(bad).ok()) << bad;
  }

  using studio_host::CheckPasswordsTravelSafely;
  EXPECT_THAT(CheckPasswordsTravelSafely("0.0.0.0", false, false, false, false), IsOk());
  for (const char* loopback : {"127.0.0.1", "::1", "localhost", "127.0.0.2"}) {
    EXPECT_THAT(CheckPasswordsTravelSafely(loopback, true, false, false, false), IsOk());
  }
  EXPECT_THAT(CheckPasswordsTravelSafely("0.0.0.0", true, true, false, false), IsOk());
  EXPECT_THAT(CheckPasswordsTravelSafely("0.0.0.0", true, false, true, false), IsOk());
  EXPECT_THAT(CheckPasswordsTravelSafely("0.0.0.0", true, false, false, true), IsOk());
  const auto refused = CheckPasswordsTravelSafely("192.0.2.1", true, false, false, false);
  EXPECT_FALSE(refused.ok());
  EXPECT_THAT(refused.message(), HasSubstr("192.0.2.1"));
  EXPECT_THAT(refused.message(), HasSubstr("--tls-cert"));
  EXPECT_THAT(refused.message(), HasSubstr("--allow-plain-auth"));
  EXPECT_EQ(refused.message().find('\n'), std::string::npos) << "one line";
}

TEST(RequestAccessTest, ClassesOfRequests) {
  using studio_host::ClassifyRequest;
  EXPECT_EQ(ClassifyRequest("GET", "/healthz", "", false), RouteClass::kOpen);
  EXPECT_EQ(ClassifyRequest("HEAD", "/readyz", "", false), RouteClass::kOpen);
  EXPECT_EQ(ClassifyRequest("OPTIONS", "/api/studio/add", "", true), RouteClass::kOpen);
  EXPECT_EQ(ClassifyRequest("POST", "/api/studio/add", "", true), RouteClass::kWrite);
  EXPECT_EQ(ClassifyRequest("GET", "/session", "", false), RouteClass::kSession);
  EXPECT_EQ(ClassifyRequest("GET", "/session", "sign-in", false), RouteClass::kSignIn);
  EXPECT_EQ(ClassifyRequest("GET", "/session", "x=1&sign-in=1", false), RouteClass::kSignIn);
  EXPECT_EQ(ClassifyRequest("GET", "/session", "sign-into", false), RouteClass::kSession);
  EXPECT_EQ(ClassifyRequest("POST", "/session", "", false), RouteClass::kRead);
  EXPECT_EQ(ClassifyRequest("POST", "/assets", "", false), RouteClass::kRead) << "a 405";
  for (const char* path : {"/assets", "/static/a.png", "/", "/library/", "/metrics", "/x"}) {
    EXPECT_EQ(ClassifyRequest("GET", path, "", false), RouteClass::kRead) << path;
  }
}

TEST(RequestAccessTest, SessionBodyNamesTheUser) {
  AccessDecision nobody;
  EXPECT_EQ(studio_host::SessionBody(nobody), R"({"user":null,"write":false})");
  AccessDecision ed;
  ed.who = SignedIn{"\"ed\" \xc3\xa9", Role::kWriter};
  ed.may_write = true;
  EXPECT_EQ(studio_host::SessionBody(ed), R"({"user":"\"ed\" \u00e9","write":true})");
}

}  // namespace

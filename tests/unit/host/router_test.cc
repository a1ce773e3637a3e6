/*
 * Checks how a router built from a group of routes maps a method and path to a handler, and which
 * methods it reports as allowed. Router::Build refuses rules that cannot be served, so Match works
 * only with rules that passed. A match tells four outcomes apart: found, wrong method, an OPTIONS
 * request, and no such path. Parameters arrive percent-decoded, and the decoder is also tested
 * alone.
 */
#include "host/routing/router.h"
#include "tests/support/matchers.h"

#include <gtest/gtest.h>

namespace {

using studio_host::PercentDecode;
using studio_host::RouteMatch;
using studio_host::Router;
using Kind = RouteMatch::Kind;
using studio_test::IsOk;
using studio_test::StatusIs;

// A route needs a handler, but these tests compare only the handler's name.
studio::Response Noop(const studio::Context&) { return {}; }

// The static group is built once and outlives the router of each case. An empty method list stands
// for GET, which is why such routes allow "GET, HEAD, OPTIONS".
const studio::RouteGroup& Group() {
  static const studio::RouteGroup group{
      "api",
      "test",
      {{"/assets", {}, "get_assets", &Noop},
       {"/api/studio/save-pack", {"POST"}, "save_pack", &Noop},
       {"/api/studio/load-pack/<pack_id>", {}, "load_pack", &Noop}}};
  return group;
}

// One request and the match expected for it. The allowed methods stay empty only when the path is
// unknown; a wrong method still reports them.
struct MatchCase {
  std::string method;
  std::string path;
  Kind kind;
  std::string handler;  // kFound
  std::string param;    // the decoded pack_id, when the rule has it
  std::string allow;
};

// GoogleTest finds this function by the type of its argument and uses it to show a case by its
// method and path.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.method << " " << c.path; }

class RouterTest : public testing::TestWithParam<MatchCase> {};

TEST_P(RouterTest, Matches) {
  auto router = Router::Build(Group());
  ASSERT_THAT(router, IsOk());
  const MatchCase& c = GetParam();
  RouteMatch match = router->Match(c.method, c.path);
  EXPECT_EQ(match.kind, c.kind) << c.method << " " << c.path;
  EXPECT_EQ(match.allow, c.allow);
  // The route and parameters are looked at only for a found match, since the other kinds have no
  // handler to compare.
  if (c.kind == Kind::kFound) {
    EXPECT_EQ(match.route->handler_name, c.handler);
    if (!c.param.empty()) {
      // This has to stop the test on failure, because the lines below index the first parameter.
      ASSERT_EQ(match.params.size(), 1u);
      EXPECT_EQ(match.params[0].first, "pack_id");
      EXPECT_EQ(match.params[0].second, c.param);
    }
  }
}

const char kGetAllow[] = "GET, HEAD, OPTIONS";

// The path is split before it is decoded: a%2Fb is one segment and gives "a/b", while a plain a/b
// is two and matches nothing. A parameter may be ".." after decoding, so a handler cannot take it
// for a plain name. Invalid escapes such as %zz stay as written, and bytes that are not UTF-8,
// such as %FF, become U+FFFD. Case and extra slashes count, and a parameter cannot be empty.
INSTANTIATE_TEST_SUITE_P(
    Rules, RouterTest,
    testing::Values(
        MatchCase{"GET", "/assets", Kind::kFound, "get_assets", "", kGetAllow},
        MatchCase{"HEAD", "/assets", Kind::kFound, "get_assets", "", kGetAllow},
        MatchCase{"POST", "/assets", Kind::kMethodNotAllowed, "", "", kGetAllow},
        MatchCase{"OPTIONS", "/assets", Kind::kOptions, "", "", kGetAllow},
        MatchCase{"GET", "/assets/", Kind::kNotFound, "", "", ""},
        MatchCase{"GET", "/Assets", Kind::kNotFound, "", "", ""},
        MatchCase{"GET", "//assets", Kind::kNotFound, "", "", ""},
        MatchCase{"GET", "", Kind::kNotFound, "", "", ""},
        MatchCase{"GET", "/", Kind::kNotFound, "", "", ""},
        MatchCase{"GET", "/api/studio/save-pack", Kind::kMethodNotAllowed, "", "", "OPTIONS, POST"},
        MatchCase{"POST", "/api/studio/save-pack", Kind::kFound, "save_pack", "", "OPTIONS, POST"},
        MatchCase{"GET", "/api/studio/load-pack/p1", Kind::kFound, "load_pack", "p1", kGetAllow},
        MatchCase{"GET", "/api/studio/load-pack/%2E%2E", Kind::kFound, "load_pack", "..",
                  kGetAllow},
        MatchCase{"GET", "/api/studio/load-pack/a%2Fb", Kind::kFound, "load_pack", "a/b",
                  kGetAllow},
        MatchCase{"GET", "/api/studio/load-pack/%E2%82%AC%zz", Kind::kFound, "load_pack",
                  "\xE2\x82\xAC%zz", kGetAllow},
        MatchCase{"GET", "/api/studio/load-pack/%FF", Kind::kFound, "load_pack", "\xEF\xBF\xBD",
                  kGetAllow},
        MatchCase{"GET", "/api/studio/load-pack/", Kind::kNotFound, "", "", ""},
        MatchCase{"GET", "/api/studio/load-pack/a/b", Kind::kNotFound, "", "", ""},
        MatchCase{"DELETE", "/api/studio/load-pack/x", Kind::kMethodNotAllowed, "", "",
                  kGetAllow}));

// A rule must start with a slash and have at most one parameter. Errors come from building the
// router, before any request is matched.
TEST(RouterBuildTest, RefusesRulesItCannotServe) {
  const std::pair<std::string, std::string> cases[] = {
      {"assets", "route 'assets' cannot be served"},
      {"/a/<x>/<y>", "route '/a/<x>/<y>' has more than one parameter"},
      {"", "route '' cannot be served"},
  };
  for (const auto& [rule, error] : cases) {
    studio::RouteGroup group{"api", "t", {{rule, {}, "h", &Noop}}};
    EXPECT_THAT(Router::Build(group), StatusIs(studio::StatusCode::kInvalidArgument, error))
        << rule;
  }
}

// An escape cut short, as in "c%" or "%4", is kept as it stands. The flag turns a plus into a
// space, but a plus that comes from %2B stays a plus.
TEST(PercentDecodeTest, DecodesValidEscapesOnly) {
  EXPECT_EQ(PercentDecode("a%20b%2fc%", false), "a b/c%");
  EXPECT_EQ(PercentDecode("%4", false), "%4");
  EXPECT_EQ(PercentDecode("a+b%2B", true), "a b+");
  EXPECT_EQ(PercentDecode("a+b", false), "a+b");
  EXPECT_EQ(PercentDecode("%00", false), std::string("\0", 1));
}

}  // namespace

/*
 * Checks when two JSON values count as equal. Each case holds two JSON texts, which are parsed and
 * compared in both orders, so that equality which holds only one way round fails. Numbers are
 * compared by exact value across integers, doubles and booleans, and arrays and objects by their
 * contents.
 */
#include <gtest/gtest.h>

#include <string>

#include "studio/json/value.h"
#include "tests/support/module.h"

namespace {

using studio_test::Json;

struct EqualityCase {
  std::string a;
  std::string b;
  bool equal;
};

// Shows a failing case as its two texts instead of the raw bytes of the struct.
void PrintTo(const EqualityCase& c, std::ostream* os) { *os << c.a << " vs " << c.b; }

class EqualityTest : public testing::TestWithParam<EqualityCase> {};

TEST_P(EqualityTest, JsonValueEquality) {
  const auto& c = GetParam();
  EXPECT_EQ(Json(c.a) == Json(c.b), c.equal) << c.a << " vs " << c.b;
  EXPECT_EQ(Json(c.b) == Json(c.a), c.equal) << c.b << " vs " << c.a;
}

// true equals 1 and false equals 0, but null equals only itself and NaN nothing at all.
// 9007199254740993 is 2^53 + 1, which a double cannot hold: converted, it would round to 2^53 and
// wrongly equal 9007199254740992.0. Likewise the double nearest to 1e29 is exactly
// 99999999999999991433150857216, so that integer equals it and a one with 29 zeros does not. The
// order of members in an object does not matter, while the order in an array does.
INSTANTIATE_TEST_SUITE_P(
    Json, EqualityTest,
    testing::Values(
        EqualityCase{"1", "1.0", true}, EqualityCase{"true", "1", true},
        EqualityCase{"true", "1.0", true}, EqualityCase{"false", "0", true},
        EqualityCase{"false", "-0.0", true}, EqualityCase{"0", "-0.0", true},
        EqualityCase{"true", "2", false}, EqualityCase{"true", "false", false},
        EqualityCase{"\"7\"", "7", false}, EqualityCase{"\"a\"", "\"A\"", false},
        EqualityCase{"\"a\"", "\"a \"", false}, EqualityCase{"\"é\"", "\"\\u00e9\"", true},
        EqualityCase{"null", "null", true}, EqualityCase{"null", "0", false},
        EqualityCase{"null", "false", false}, EqualityCase{"null", "\"\"", false},
        EqualityCase{"NaN", "NaN", false}, EqualityCase{"Infinity", "Infinity", true},
        EqualityCase{"Infinity", "1e400", true}, EqualityCase{"1.5", "1.5", true},
        EqualityCase{"1.5", "1", false},
        // Large integers compare exactly against doubles.
        EqualityCase{"9007199254740993", "9007199254740992.0", false},
        EqualityCase{"9007199254740992", "9007199254740992.0", true},
        EqualityCase{"9223372036854775808", "9223372036854775808.0", true},
        EqualityCase{"9223372036854775809", "9223372036854775808.0", false},
        EqualityCase{"100000000000000000000000000000", "1e29", false},
        EqualityCase{"99999999999999991433150857216", "1e29", true},
        EqualityCase{"-99999999999999991433150857216", "-1e29", true},
        EqualityCase{"123456789012345678901234567890", "123456789012345678901234567890", true},
        EqualityCase{"123456789012345678901234567890", "123456789012345678901234567891", false},
        EqualityCase{"[1, \"a\"]", "[1.0, \"a\"]", true}, EqualityCase{"[1, 2]", "[2, 1]", false},
        EqualityCase{"[1]", "[1, 1]", false}, EqualityCase{"[]", "{}", false},
        EqualityCase{R"({"a":1,"b":[true]})", R"({"b":[1],"a":1.0})", true},
        EqualityCase{R"({"a":1})", R"({"a":1,"b":2})", false},
        EqualityCase{R"({"a":1})", R"({"b":1})", false}, EqualityCase{"[[]]", "[{}]", false}));

}  // namespace

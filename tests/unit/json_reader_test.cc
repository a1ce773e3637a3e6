#include "studio/json/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "studio/json/writer.h"
#include "tests/support/matchers.h"

namespace {

using studio::json::Parse;
using studio::json::Value;
using studio::json::WriteCompact;
using studio_test::IsOk;

struct ReadCase {
  std::string text;
  std::string compact;  // what the value writes back as, compactly
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.text; }

class ReadsTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadsTest, ReadsAndWritesBack) {
  auto value = Parse(GetParam().text);
  ASSERT_THAT(value, IsOk());
  EXPECT_EQ(WriteCompact(*value), GetParam().compact);
}

INSTANTIATE_TEST_SUITE_P(
    Json, ReadsTest,
    testing::Values(
        ReadCase{" \t\r\n{} \n", "{}"}, ReadCase{"[]", "[]"},
        ReadCase{R"({"b":1,"a":[true,false,null]})", R"({"b":1,"a":[true,false,null]})"},
        // The later duplicate wins, at the place of the first.
        ReadCase{R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        // Integers of any size stay exact; -0 is the integer 0.
        ReadCase{"123456789012345678901234567890", "123456789012345678901234567890"},
        ReadCase{"-9223372036854775808", "-9223372036854775808"},
        ReadCase{"9223372036854775808", "9223372036854775808"}, ReadCase{"-0", "0"},
        ReadCase{"-0.0", "-0.0"}, ReadCase{"1E2", "100.0"}, ReadCase{"0.1", "0.1"},
        // Beyond the range of double: infinities and zeros.
        ReadCase{"1e400", "Infinity"}, ReadCase{"-1e400", "-Infinity"}, ReadCase{"1e-400", "0.0"},
        ReadCase{"-1e-400", "-0.0"}, ReadCase{"[1.5e999, \"1e999\", 2]", R"([Infinity,"1e999",2])"},
        // Valid numbers beside one that takes the second pass.
        ReadCase{"[1e320,0,-0.5E+1,0e999,1e0999,true,{\"a\":-1e-999}]",
                 R"([Infinity,0,-5.0,0.0,Infinity,true,{"a":-0.0}])"},
        ReadCase{"NaN", "NaN"}, ReadCase{"[Infinity,-Infinity]", "[Infinity,-Infinity]"},
        // Escapes, a surrogate pair and characters outside ASCII.
        ReadCase{R"("a\"\\\/\b\f\n\r\t\u0001")", R"("a\"\\/\b\f\n\r\t\u0001")"},
        ReadCase{R"("\ud83d\ude00 한국어")",
                 "\"\xF0\x9F\x98\x80 \xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4\""},
        ReadCase{R"("\u0000")", std::string("\"\\u0000\"")}));

TEST(JsonReaderTest, HugeIntegersStayExact) {
  const std::string digits = "9" + std::string(499, '7');
  auto value = Parse("[" + digits + ", -" + digits + ", \"" + digits + "\"]");
  ASSERT_THAT(value, IsOk());
  const auto& array = value->as_array();
  EXPECT_EQ(array[0].as_big_integer(), digits);
  EXPECT_EQ(array[1].as_big_integer(), "-" + digits);
  EXPECT_EQ(array[2].as_string(), digits);
}

TEST(JsonReaderTest, DuplicatesInLargeObjectsKeepFirstPlace) {
  std::string text = "{";
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k3\":\"late\",\"k39\":\"last\"}";
  auto value = Parse(text);
  ASSERT_THAT(value, IsOk());
  const auto& object = value->as_object();
  ASSERT_EQ(object.size(), 40u);
  EXPECT_EQ(object.begin()[3].name, "k3");
  EXPECT_EQ(object.begin()[3].value.as_string(), "late");
  EXPECT_EQ(object.begin()[39].value.as_string(), "last");
}

TEST(JsonReaderTest, NestingLimit) {
  const int limit = studio::json::kMaxDepth;
  EXPECT_THAT(Parse(std::string(limit, '[') + std::string(limit, ']')), IsOk());
  auto too_deep = Parse(std::string(limit + 1, '[') + std::string(limit + 1, ']'));
  ASSERT_FALSE(too_deep.ok());
  EXPECT_NE(too_deep.message().find("nesting"), std::string::npos) << too_deep.message();
  // Far deeper than any stack would take, objects and arrays mixed.
  std::string hostile;
  for (int i = 0; i < 100000; ++i) hostile += i % 2 ? "{\"a\":" : "[";
  EXPECT_FALSE(Parse(hostile).ok());
}

TEST(JsonReaderTest, NestingDepth) {
  using studio::json::NestingDepth;
  EXPECT_EQ(NestingDepth(Value(1)), 0);
  EXPECT_EQ(NestingDepth(*Parse("[]")), 1);
  EXPECT_EQ(NestingDepth(*Parse(R"({"a":[1,{"b":[]}],"c":2})")), 4);
  const int limit = studio::json::kMaxDepth;
  EXPECT_EQ(NestingDepth(*Parse(std::string(limit, '[') + std::string(limit, ']'))), limit);
}

class RefusesTest : public testing::TestWithParam<std::string> {};

TEST_P(RefusesTest, Refuses) {
  auto value = Parse(GetParam());
  EXPECT_FALSE(value.ok()) << "accepted: " << GetParam();
  if (!value.ok()) {
    EXPECT_EQ(value.message().rfind("JSON parse error at offset ", 0), 0u) << value.message();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Json, RefusesTest,
    testing::Values("", "   ", "\xEF\xBB\xBF{}", "{} {}", "[1] x", std::string("{}\0{}", 5),
                    std::string("[1\0]", 4), "01", "1.", ".5", "+1", "1e", "[1,]", "{\"a\":1,}",
                    "{'a':1}", "[1 2]", "{\"a\" 1}", "// c\n{}", "/* c */ {}", "Inf", "-Inf",
                    "-NaN", "nan", "infinity", "NaNa", "Infinit", "tru", "nul", "True",
                    "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"", "\"\\x41\"", "\"a\xFF\"",
                    "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"tab\there\"", "\"open", "[", "{",
                    // Multi-byte sequences cut off by the end of the text.
                    "\"[23458012345 \xF2", "{\"x\xF1", "\"\xE2\x82", "[\"\xC3"));

// A number token JSON does not allow, short and with over 308 digits.
struct BadNumber {
  std::string token;
  std::size_t at;    // where in the token the error stands
  std::string what;  // the message after the offset
};

void PrintTo(const BadNumber& b, std::ostream* os) { *os << b.token.substr(0, 12); }

// What else the array holds: an out-of-range float or a huge integer sends
// the text through the second pass for numbers RapidJSON cannot take.
struct Company {
  std::string name;
  std::string before;
  std::string after;
};

class BadNumberTest : public testing::TestWithParam<std::tuple<BadNumber, Company>> {};

TEST_P(BadNumberTest, RefusedWhateverItsLengthAndCompany) {
  const auto& [bad, company] = GetParam();
  auto value = Parse("[" + company.before + bad.token + company.after + "]");
  ASSERT_FALSE(value.ok()) << "accepted: " << bad.token;
  EXPECT_EQ(value.message(), "JSON parse error at offset " +
                                 std::to_string(1 + company.before.size() + bad.at) + ": " +
                                 bad.what);
}

const std::string kDigits(320, '1');
const std::string kMissingComma = "Missing a comma or ']' after an array element.";
const std::string kInvalidValue = "Invalid value.";
const std::string kMissingFraction = "Miss fraction part in number.";
const std::string kMissingExponent = "Miss exponent in number.";
// Too many digits for RapidJSON before the grammar breaks.
const std::string kInvalidNumber = "invalid number";

INSTANTIATE_TEST_SUITE_P(
    Json, BadNumberTest,
    testing::Combine(
        testing::Values(
            // Leading zeros.
            BadNumber{"01", 1, kMissingComma}, BadNumber{"0" + kDigits, 1, kMissingComma},
            BadNumber{"-01", 2, kMissingComma}, BadNumber{"-0" + kDigits, 2, kMissingComma},
            BadNumber{"00", 1, kMissingComma},
            BadNumber{std::string(70, '0') + std::string(250, '7'), 1, kMissingComma},
            BadNumber{"01e999", 1, kMissingComma}, BadNumber{"0x" + kDigits, 1, kMissingComma},
            // A sign without digits, or a sign JSON does not have.
            BadNumber{"-", 1, kInvalidValue}, BadNumber{"-e" + kDigits, 1, kInvalidValue},
            BadNumber{"--1", 1, kInvalidValue}, BadNumber{"--" + kDigits, 1, kInvalidValue},
            BadNumber{"+1", 0, kInvalidValue}, BadNumber{"+" + kDigits, 0, kInvalidValue},
            // A point without digits on either side.
            BadNumber{".5", 0, kInvalidValue}, BadNumber{"." + kDigits, 0, kInvalidValue},
            BadNumber{"1.", 2, kMissingFraction}, BadNumber{kDigits + ".", 0, kInvalidNumber},
            BadNumber{"1.e5", 2, kMissingFraction}, BadNumber{"1.e" + kDigits, 2, kMissingFraction},
            BadNumber{"1.-1", 2, kMissingFraction}, BadNumber{"1.-" + kDigits, 2, kMissingFraction},
            // An exponent without digits, or more after it.
            BadNumber{"1e", 2, kMissingExponent}, BadNumber{kDigits + "e", 0, kInvalidNumber},
            BadNumber{"1e+", 3, kMissingExponent}, BadNumber{kDigits + "e+", 0, kInvalidNumber},
            BadNumber{"1e5.5", 3, kMissingComma},
            BadNumber{"1e" + kDigits + ".5", 0, kInvalidNumber}, BadNumber{"1-2", 1, kMissingComma},
            BadNumber{kDigits + "-1", 0, kInvalidNumber}),
        testing::Values(Company{"alone", "", ""},
                        Company{"after an out-of-range float", "1e320,", ""},
                        Company{"before an out-of-range float", "", ",1e320"},
                        Company{"after a huge integer", std::string(400, '9') + ",", ""},
                        Company{"after a huge negative integer", "-" + kDigits + ",", ""})));

}  // namespace

namespace {

// Raw control characters in a string are refused wherever they stand,
// also where RapidJSON scans the string sixteen bytes at a time.
TEST(JsonReaderTest, RawControlCharactersInStrings) {
  for (char c = 1; c < 0x20; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    for (const std::size_t before : {0, 5, 40, 41, 47}) {
      const std::string text = "[\"" + std::string(before, 'a') + c + "b\"]";
      auto value = studio::json::Parse(text);
      ASSERT_FALSE(value.ok());
      EXPECT_EQ(value.message(), "JSON parse error at offset " + std::to_string(2 + before) +
                                     ": Invalid escape character in string.");
    }
  }
  EXPECT_EQ(WriteCompact(*Parse(R"(["\u001a\u001f"])")), R"(["\u001a\u001f"])");
}

// UTF-8 is checked over the whole text before parsing; the message still
// points at the first bad byte.
TEST(JsonReaderTest, InvalidUtf8NamesItsOffset) {
  auto value = studio::json::Parse("[\"ok\", \"caf\xC3\", 1]");
  ASSERT_FALSE(value.ok());
  EXPECT_EQ(value.message(), "JSON parse error at offset 11: invalid UTF-8");
}

}  // namespace

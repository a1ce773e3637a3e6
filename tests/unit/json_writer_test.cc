/*
 * Pins the exact text that JSON values are written as, in the indented stored form and in the
 * compact one. Most tests parse a literal into a Value, write it and compare the bytes; several
 * also parse the result again and expect an equal value. Doubles go through a table of values and
 * texts, and big integers whose text is no JSON integer must make the writers throw. The tests
 * share no state and can run in any order.
 */
#include "studio/json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "studio/json/reader.h"
#include "tests/support/matchers.h"
#include "tests/support/module.h"
#include "tests/support/stored_samples.h"

namespace {

using studio::json::Array;
using studio::json::LineEnd;
using studio::json::NonFinite;
using studio::json::Object;
using studio::json::Value;
using studio::json::WriteCompact;
using studio::json::WriteStored;
using studio_test::IsOk;
using studio_test::Json;
using studio_test::kCatalogueSample;
using studio_test::kManifestSample;

TEST(StoredFormTest, CatalogueSample) {
  const Value catalogue = Json(R"({"assets":[{"id":"a","label":"A"}],"categories":[]})");
  EXPECT_EQ(WriteStored(catalogue, 2, LineEnd::kLf), kCatalogueSample);
}

TEST(StoredFormTest, ManifestSample) {
  const Value manifest = Json(
      R"({"id":"p1","name":"p1","vendor":"Unknown","version":"1.0.0","assets":[)"
      R"({"id":"a","label":"a","category":"Other","views":{"icon":"a.png","front":"a.png"}}]})");
  EXPECT_EQ(WriteStored(manifest, 4, LineEnd::kLf), kManifestSample);
}

// The expected text is the LF sample with a CR put before each LF. Reading it back gives the same
// value because JSON counts CR as whitespace between tokens.
TEST(StoredFormTest, CrLfLineEndsReadBack) {
  const Value catalogue = Json(kCatalogueSample);
  const std::string crlf = WriteStored(catalogue, 2, LineEnd::kCrLf);
  std::string expected;
  for (char c : std::string(kCatalogueSample)) {
    if (c == '\n') expected += '\r';
    expected += c;
  }
  EXPECT_EQ(crlf, expected);
  EXPECT_TRUE(Json(crlf) == catalogue);
}

TEST(StoredFormTest, EmptyContainersNonAsciiAndEscapes) {
  const Value v = Json(R"({"a":{},"b":[[],{}],"t":"한국어 \"q\" \\ / \n\r\t\b\f\u0001\u001f é"})");
  EXPECT_EQ(WriteStored(v, 2, LineEnd::kLf),
            "{\n  \"a\": {},\n  \"b\": [\n    [],\n    {}\n  ],\n"
            "  \"t\": \"\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \\\"q\\\" \\\\ / "
            "\\n\\r\\t\\b\\f\\u0001\\u001f \xC3\xA9\"\n}");
  EXPECT_EQ(WriteStored(Value(Array()), 4, LineEnd::kLf), "[]");
  EXPECT_EQ(WriteStored(Value("x"), 4, LineEnd::kLf), "\"x\"");
}

// The text serves twice, as the expected output and as the input that is parsed back.
struct NumberCase {
  double value;
  std::string text;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.text; }

class DoubleFormTest : public testing::TestWithParam<NumberCase> {};

TEST_P(DoubleFormTest, ShortestRoundTripDigits) {
  const Value v(GetParam().value);
  EXPECT_EQ(studio::json::NumberText(v), GetParam().text);
  // What is written reads back to the same double.
  auto back = studio::json::Parse(GetParam().text);
  ASSERT_THAT(back, IsOk());
  // NaN is unequal to itself, so for it the test ends once the text has parsed.
  if (std::isnan(GetParam().value)) return;
  // The sign is compared separately because -0.0 == 0.0 holds, and a lost minus would pass the
  // next check.
  EXPECT_EQ(std::signbit(back->as_double()), std::signbit(GetParam().value));
  EXPECT_EQ(back->as_double(), GetParam().value);
}

// The cases sit on both sides of the switch to exponents: 1e15 is written out and 1e16 is not,
// 0.0001 is and 0.00001 is not. Whole numbers keep ".0". Near 1.2e15 doubles lie 0.25 apart, so
// 1234567890123456.7 is held as .75, and the text ending in .8 reads back to that same double.
INSTANTIATE_TEST_SUITE_P(
    Numbers, DoubleFormTest,
    testing::Values(NumberCase{100.0, "100.0"}, NumberCase{0.0001, "0.0001"},
                    NumberCase{0.00001, "1e-05"}, NumberCase{1e16, "1e+16"},
                    NumberCase{1e15, "1000000000000000.0"}, NumberCase{1.5e300, "1.5e+300"},
                    NumberCase{-0.0, "-0.0"}, NumberCase{0.0, "0.0"}, NumberCase{0.1, "0.1"},
                    NumberCase{1.0 / 3, "0.3333333333333333"}, NumberCase{-2.5, "-2.5"},
                    NumberCase{123456789.125, "123456789.125"}, NumberCase{1.25e-7, "1.25e-07"},
                    NumberCase{5e-324, "5e-324"},
                    NumberCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                    NumberCase{1234567890123456.7, "1234567890123456.8"},
                    NumberCase{12345678901234567890.0, "1.2345678901234567e+19"},
                    NumberCase{std::numeric_limits<double>::infinity(), "Infinity"},
                    NumberCase{-std::numeric_limits<double>::infinity(), "-Infinity"},
                    NumberCase{std::numeric_limits<double>::quiet_NaN(), "NaN"}));

TEST(NumberFormTest, IntegersAreCanonical) {
  // The integer -0 loses its sign, unlike the double -0.0 above. 18446744073709551616 is 2^64, too
  // large for 64 bits, and keeps its digits; -1e2 has an exponent and so becomes a double.
  EXPECT_EQ(WriteCompact(Json("[0, -0, 7, -9223372036854775808, 18446744073709551616, -1e2]")),
            "[0,0,7,-9223372036854775808,18446744073709551616,-100.0]");
}

// Text that code put into a big integer is checked before it is written:
// it would not read back.
TEST(NumberFormTest, BigIntegerTextThatIsNoJsonIntegerIsNeverWritten) {
  using studio::json::BigInteger;
  using studio::json::NumbersAreWritable;
  // These fail by a leading zero, missing digits, a plus sign, a fraction, an exponent or stray
  // characters. 1e400 is a valid JSON number but not an integer.
  for (const std::string& text : {"0" + std::string(320, '1'), std::string("00"), std::string("-"),
                                  std::string(""), std::string("+1"), std::string("1.5"),
                                  std::string("1e400"), std::string("12a"), std::string("1 2")}) {
    SCOPED_TRACE(text);
    Object record;
    record.append("id", "q");
    // The bad integer sits inside an array in an object, behind an infinity, so the check has to
    // go down into containers and past a non-finite number that is itself allowed.
    record.append("n", Array{Value(std::numeric_limits<double>::infinity()), BigInteger{text}});
    const Value v(std::move(record));
    EXPECT_FALSE(NumbersAreWritable(v));
    EXPECT_THROW((void)WriteStored(v, 2, LineEnd::kLf), std::invalid_argument);
    // kNull replaces non-finite doubles and does not rescue a malformed integer.
    EXPECT_THROW((void)WriteCompact(v, NonFinite::kNull), std::invalid_argument);
    EXPECT_THROW((void)studio::json::NumberText(BigInteger{text}), std::invalid_argument);
  }
  const Value fine = Json("[{\"a\":-123456789012345678901234567890}, 1e999, NaN, 0]");
  EXPECT_TRUE(NumbersAreWritable(fine));
  // Length alone is no obstacle: this integer has 401 digits.
  EXPECT_TRUE(NumbersAreWritable(Value(BigInteger{"9" + std::string(400, '0')})));
}

TEST(CompactFormTest, NonFiniteAsNullKeepsStrictJson) {
  const Value v = Json("[NaN, Infinity, -Infinity, 1.5]");
  EXPECT_EQ(WriteCompact(v, NonFinite::kNull), "[null,null,null,1.5]");
  EXPECT_EQ(WriteCompact(v, NonFinite::kWords), "[NaN,Infinity,-Infinity,1.5]");
}

TEST(RoundTripTest, StoredFormReadsBackEqual) {
  const char* docs[] = {
      R"({"assets":[{"id":1,"x":[1.5,-0.0,1e300,"\u00e9",null,true]}],"categories":[{"a":{}}]})",
      R"([123456789012345678901234567890,-1e-300,"\u0000\u001f",{"":""}])",
  };
  for (const char* doc : docs) {
    const Value v = Json(doc);
    // CRLF and indentation must not change the value, nor may the empty name or the NUL inside a
    // string.
    EXPECT_TRUE(Json(WriteStored(v, 2, LineEnd::kCrLf)) == v) << doc;
    EXPECT_TRUE(Json(WriteCompact(v)) == v) << doc;
  }
}

}  // namespace

namespace {

// Escapes are found wherever they stand in long text, which is scanned in
// blocks: every special byte at every place of 40 bytes, beside bytes that
// need none (above 0x7F and 0x20).
TEST(CompactFormTest, EscapesAtEveryPlaceOfLongText) {
  // 0x1F is the highest control character, the last below the space that must be escaped. The
  // newline has a short form, while 0x01 and 0x1F take six characters.
  const std::pair<char, std::string> specials[] = {
      {'"', "\\\""}, {'\\', "\\\\"}, {'\x01', "\\u0001"}, {'\x1F', "\\u001f"}, {'\n', "\\n"}};
  // The space after \xA9 also ends that escape; without it the compiler would read the a and b as
  // further hex digits.
  const std::string plain = "\xC3\xA9 ab\x7F" + std::string(35, 'x');  // 40 bytes
  for (const auto& [special, escaped] : specials) {
    for (std::size_t at = 0; at < plain.size(); ++at) {
      // Starting from a fresh copy leaves exactly one special byte in the text, so a failure
      // points to a single place.
      std::string text = plain;
      text[at] = special;
      // The byte replaced may cut a two-byte character: WriteCompact leaves
      // bytes as they are, and so does the expectation.
      const std::string expected = "\"" + text.substr(0, at) + escaped + text.substr(at + 1) + "\"";
      EXPECT_EQ(WriteCompact(Value(text)), expected) << "at " << at;
    }
  }
  // With nothing to escape, the text passes through unchanged between its quotes.
  EXPECT_EQ(WriteCompact(Value(plain)), "\"" + plain + "\"");
}

}  // namespace

#include "routes/text/title_case.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "routes/text/case_tables.h"

namespace {

using studio::text::TitleCase;

struct TitleCaseCase {
  const char* why;
  std::string text;
  std::string title;
};

void PrintTo(const TitleCaseCase& c, std::ostream* os) { *os << c.why; }

class TitleCaseTest : public testing::TestWithParam<TitleCaseCase> {};

TEST_P(TitleCaseTest, MapsAsExpected) { EXPECT_EQ(TitleCase(GetParam().text), GetParam().title); }

// The in-place form gives the same text, ASCII or not.
TEST_P(TitleCaseTest, MapsInPlaceAlike) {
  std::string text = GetParam().text;
  studio::text::TitleCaseInPlace(&text);
  EXPECT_EQ(text, GetParam().title);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TitleCaseTest,
    testing::Values(
        TitleCaseCase{"ascii words", "getting started", "Getting Started"},
        TitleCaseCase{"upper-case runs are lowered", "API reference", "Api Reference"},
        TitleCaseCase{"every uncased character starts a word", "2nd user's how-to v2.0x",
                      "2Nd User'S How-To V2.0X"},
        TitleCaseCase{"empty", "", ""},
        // Full mappings: one character can become several.
        TitleCaseCase{"sharp s starting a word",
                      "\xC3\x9F"
                      "e stra\xC3\x9F"
                      "e",  // ße straße
                      "Sse Stra\xC3\x9F"
                      "e"},
        TitleCaseCase{"fi ligature", "\xEF\xAC\x81le \xEF\xAC\x81", "File Fi"},         // ﬁle ﬁ
        TitleCaseCase{"dotted capital I lowers to i and a combining dot", "A\xC4\xB0",  // Aİ
                      "Ai\xCC\x87"},
        TitleCaseCase{"n preceded by apostrophe", "\xC5\x89",
                      "\xCA\xBC"
                      "N"},  // ŉ -> ʼN
        // Digraphs take their title-case form, not the upper-case one.
        TitleCaseCase{"dz with caron",
                      "\xC7\x86"
                      "a \xC7\x84"
                      "A",  // ǆa ǄA
                      "\xC7\x85"
                      "a \xC7\x85"
                      "a"},  // ǅa ǅa
        TitleCaseCase{"title-case letter inside a word lowers", "a\xC7\x85", "A\xC7\x86"},
        // Georgian Mkhedruli has an upper-case form but is its own title case.
        TitleCaseCase{"georgian", "\xE1\x83\x90\xE1\x83\x91", "\xE1\x83\x90\xE1\x83\x91"},
        // Final sigma: capital sigma after a cased letter, with no cased
        // letter following, becomes the final form.
        TitleCaseCase{"greek word", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",           // ΟΔΟΣ
                      "\xCE\x9F\xCE\xB4\xCE\xBF\xCF\x82"},                        // Οδος
        TitleCaseCase{"sigma inside a word", "\xCE\xA3\xCE\x91\xCE\xA3\xCE\x91",  // ΣΑΣΑ
                      "\xCE\xA3\xCE\xB1\xCF\x83\xCE\xB1"},                        // Σασα
        TitleCaseCase{"sigma before a space and a dot", "\xCE\x91\xCE\xA3 \xCE\x91\xCE\xA3.",
                      "\xCE\x91\xCF\x82 \xCE\x91\xCF\x82."},  // ΑΣ ΑΣ. -> Ας Ας.
        TitleCaseCase{"case-ignorable characters after the sigma are skipped",
                      "\xCE\x91\xCE\xA3'\xCE\x91 \xCE\x91\xCE\xA3'",   // ΑΣ'Α ΑΣ'
                      "\xCE\x91\xCF\x83'\xCE\x91 \xCE\x91\xCF\x82'"},  // Ασ'Α Ας'
        // U+0345 is both cased and case-ignorable; as a cased letter after
        // the sigma it keeps the sigma medial.
        TitleCaseCase{"cased and case-ignorable after the sigma", "\xCE\x91\xCE\xA3\xCD\x85",
                      "\xCE\x91\xCF\x83\xCD\x85"},
        TitleCaseCase{"sigma after a digit starts a word", "1\xCE\xA3", "1\xCE\xA3"},
        TitleCaseCase{"small sigma is never changed", "\xCE\xB1\xCF\x83", "\xCE\x91\xCF\x83"},
        // Scripts without case stay, and letters after them start words.
        TitleCaseCase{"hangul and cjk",
                      "\xED\x95\x9C\xEA\xB8\x80"
                      "a \xE4\xB8\xAD"
                      "b",  // 한글a 中b
                      "\xED\x95\x9C\xEA\xB8\x80"
                      "A \xE4\xB8\xAD"
                      "B"},
        // Cased letters outside the letter categories count as cased.
        TitleCaseCase{"circled letters", "\xE2\x93\x90\xE2\x93\x91", "\xE2\x92\xB6\xE2\x93\x91"},
        TitleCaseCase{"four-byte letters", "\xF0\x90\x90\xA8\xF0\x90\x90\x80",  // 𐐨𐐀
                      "\xF0\x90\x90\x80\xF0\x90\x90\xA8"},                      // 𐐀𐐨
        TitleCaseCase{"ill-formed bytes become U+FFFD", "a\xFFz", "A\xEF\xBF\xBDZ"}));

// ASCII text takes a path of its own without the tables; a character
// outside ASCII sends the same text through the tables, and both must
// agree on every ASCII character, after a cased one and after an uncased one.
TEST(TitleCaseTest, AsciiPathAgreesWithTheTables) {
  std::string text;
  for (int c = 1; c < 128; ++c) {
    text += 'a';
    text += static_cast<char>(c);
    text += ' ';
    text += static_cast<char>(c);
  }
  EXPECT_EQ(TitleCase(text + " \xC3\xA9"), TitleCase(text) + " \xC3\x89");  // " é" -> " É"
}

// Names that differ only in case lower-case alike, within ASCII and beyond.
TEST(LowerCaseTest, NamesDifferingInCaseMeet) {
  using studio::text::LowerCase;
  EXPECT_EQ(LowerCase("Icon.PNG"), "icon.png");
  EXPECT_EQ(LowerCase("\xC3\x84RGER.svg"), "\xC3\xA4rger.svg");  // ÄRGER -> ärger
  EXPECT_EQ(LowerCase("\xCE\xA3\xCE\xA3"), "\xCF\x83\xCF\x83");  // ΣΣ -> σσ, no final form
  EXPECT_EQ(LowerCase("\xC4\xB0"), "i\xCC\x87");                 // İ -> i and a dot above
}

// Lookups search the tables by binary search, so they must be sorted and
// disjoint, and the generated data must be complete.
TEST(CaseTablesTest, AreSortedAndDisjoint) {
  using namespace studio::text;
  const auto check_ranges = [](std::span<const CodePointRange> ranges) {
    ASSERT_FALSE(ranges.empty());
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_LE(ranges[i].first, ranges[i].last);
      if (i > 0) {
        EXPECT_LT(ranges[i - 1].last, ranges[i].first) << i;
      }
    }
  };
  check_ranges(CasedRanges());
  check_ranges(CaseIgnorableRanges());
  for (std::span<const CaseRun> runs : {LowerRuns(), TitleRuns()}) {
    ASSERT_FALSE(runs.empty());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_GE(runs[i].stride, 1);
      EXPECT_EQ((runs[i].last - runs[i].first) % runs[i].stride, 0u);
      if (i > 0) {
        EXPECT_LT(runs[i - 1].last, runs[i].first) << i;
      }
    }
  }
  for (std::span<const MultiMapping> multi : {LowerMultiMappings(), TitleMultiMappings()}) {
    ASSERT_FALSE(multi.empty());
    for (std::size_t i = 1; i < multi.size(); ++i)
      EXPECT_LT(multi[i - 1].code_point, multi[i].code_point);
  }
}

}  // namespace

#include "routes/text/title_case.h"

#include <algorithm>
#include <span>

#include "routes/text/case_tables.h"
#include "studio/json/utf8.h"

namespace studio::text {
namespace {

constexpr char32_t kCapitalSigma = U'\u03A3';
constexpr char32_t kFinalSigma = U'\u03C2';

bool InRanges(std::span<const CodePointRange> ranges, char32_t c) {
  auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                             [](char32_t v, const CodePointRange& r) { return v < r.first; });
  return it != ranges.begin() && c <= std::prev(it)->last;
}

bool IsCased(char32_t c) { return InRanges(CasedRanges(), c); }
bool IsCaseIgnorable(char32_t c) { return InRanges(CaseIgnorableRanges(), c); }

// Appends the full mapping of `c` from one pair of tables.
void AppendMapped(std::span<const CaseRun> runs, std::span<const MultiMapping> multi, char32_t c,
                  std::u32string* out) {
  auto special =
      std::lower_bound(multi.begin(), multi.end(), c,
                       [](const MultiMapping& m, char32_t v) { return m.code_point < v; });
  if (special != multi.end() && special->code_point == c) {
    for (char32_t m : special->mapped) {
      if (m != 0) out->push_back(m);
    }
    return;
  }
  auto it = std::upper_bound(runs.begin(), runs.end(), c,
                             [](char32_t v, const CaseRun& r) { return v < r.first; });
  if (it != runs.begin()) {
    const CaseRun& run = *std::prev(it);
    if (c <= run.last && (c - run.first) % run.stride == 0) {
      out->push_back(static_cast<char32_t>(static_cast<std::int32_t>(c) + run.delta));
      return;
    }
  }
  out->push_back(c);
}

// Final_Sigma: text[i] follows a cased character with only case-ignorable
// ones between, and no cased character follows after case-ignorable ones.
// A character may be both cased and case-ignorable; cased wins here, as
// the condition asks whether such a sequence exists at all.
bool IsFinalSigma(std::u32string_view text, std::size_t i) {
  bool after_cased = false;
  for (std::size_t j = i; j-- > 0;) {
    if (IsCased(text[j])) {
      after_cased = true;
      break;
    }
    if (!IsCaseIgnorable(text[j])) break;
  }
  if (!after_cased) return false;
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    if (IsCased(text[j])) return false;
    if (!IsCaseIgnorable(text[j])) break;
  }
  return true;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ASCII text, the usual file name, needs no tables: its cased characters
// are the letters, whose full mappings are the plain ones within ASCII.
void TitleCaseAscii(std::string& text) {
  bool previous_is_cased = false;
  for (char& c : text) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (previous_is_cased && upper) c = static_cast<char>(c - 'A' + 'a');
    if (!previous_is_cased && lower) c = static_cast<char>(c - 'a' + 'A');
    previous_is_cased = lower || upper;
  }
}

}  // namespace

std::string TitleCase(std::string_view text) {
  if (IsAscii(text)) {
    std::string output(text);
    TitleCaseAscii(output);
    return output;
  }
  const std::u32string input = utf8::Decode(text);
  std::u32string output;
  output.reserve(input.size());
  bool previous_is_cased = false;
  for (std::size_t i = 0; i < input.size(); ++i) {
    const char32_t c = input[i];
    if (!previous_is_cased) {
      AppendMapped(TitleRuns(), TitleMultiMappings(), c, &output);
    } else if (c == kCapitalSigma && IsFinalSigma(input, i)) {
      output.push_back(kFinalSigma);
    } else {
      AppendMapped(LowerRuns(), LowerMultiMappings(), c, &output);
    }
    previous_is_cased = IsCased(c);
  }
  return utf8::Encode(output);
}

std::string LowerCase(std::string_view text) {
  std::string output(text);
  if (IsAscii(text)) {
    for (char& c : output) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return output;
  }
  std::u32string lowered;
  for (const char32_t c : utf8::Decode(text)) {
    AppendMapped(LowerRuns(), LowerMultiMappings(), c, &lowered);
  }
  return utf8::Encode(lowered);
}

void TitleCaseInPlace(std::string* text) {
  if (IsAscii(*text)) {
    TitleCaseAscii(*text);
  } else {
    *text = TitleCase(*text);
  }
}

}  // namespace studio::text

// Case data of the Unicode Character Database as compact sorted tables. The
// tables live in case_tables.cc, which tools/gen_case_tables.cc writes; the
// module needs no Unicode library and no data files at run time.

#ifndef STUDIO_ROUTES_TEXT_CASE_TABLES_H_
#define STUDIO_ROUTES_TEXT_CASE_TABLES_H_

#include <cstdint>
#include <span>

namespace studio::text {

// The code points first..last, both included.
struct CodePointRange {
  char32_t first;
  char32_t last;
};

// Code points first, first + stride, ... up to last each map to one code
// point, themselves plus delta; the code points between them map to
// themselves. Runs are sorted and do not overlap.
struct CaseRun {
  char32_t first;
  char32_t last;
  std::int32_t delta;
  std::uint8_t stride;
};

// A code point whose full mapping is two or three code points; unused
// places of `mapped` hold 0.
struct MultiMapping {
  char32_t code_point;
  char32_t mapped[3];
};

// The Unicode version the tables were made from.
extern const char kUnicodeVersion[];

// The Cased and Case_Ignorable properties, as sorted disjoint ranges.
std::span<const CodePointRange> CasedRanges();
std::span<const CodePointRange> CaseIgnorableRanges();

// The full lower-case and title-case mappings without conditions: the
// single code point ones as runs, the longer ones sorted by code point.
// Code points found in neither map to themselves.
std::span<const CaseRun> LowerRuns();
std::span<const MultiMapping> LowerMultiMappings();
std::span<const CaseRun> TitleRuns();
std::span<const MultiMapping> TitleMultiMappings();

}  // namespace studio::text

#endif  // STUDIO_ROUTES_TEXT_CASE_TABLES_H_

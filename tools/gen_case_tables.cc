// Writes routes/text/case_tables.cc from the Unicode Character Database
// files UnicodeData.txt, SpecialCasing.txt and DerivedCoreProperties.txt.
//
//   gen_case_tables UCD_DIR OUTPUT          writes the tables to OUTPUT
//   gen_case_tables --check UCD_DIR FILE    exits 1 unless FILE is current
//
// Only the mappings without conditions are taken from SpecialCasing.txt;
// the one conditional rule the title-casing applies, Final_Sigma, is code.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Mappings = std::map<char32_t, std::u32string>;

struct Range {
  char32_t first;
  char32_t last;
};

struct Run {
  char32_t first;
  char32_t last;
  std::int64_t delta;
  char32_t stride;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return "";
  const auto last = s.find_last_not_of(" \t\r");
  return std::string(s.substr(first, last - first + 1));
}

// The fields of a data line, without its comment, each trimmed.
std::vector<std::string> Fields(std::string_view line) {
  line = line.substr(0, line.find('#'));
  std::vector<std::string> fields;
  for (;;) {
    const auto semicolon = line.find(';');
    fields.push_back(Trim(line.substr(0, semicolon)));
    if (semicolon == std::string_view::npos) return fields;
    line.remove_prefix(semicolon + 1);
  }
}

char32_t CodePoint(const std::string& hex) {
  std::size_t used = 0;
  const unsigned long value = std::stoul(hex, &used, 16);
  if (used != hex.size() || value > 0x10FFFF) throw std::runtime_error("bad code point " + hex);
  return static_cast<char32_t>(value);
}

// "0053 0073" -> U"Ss"
std::u32string CodePoints(const std::string& list) {
  std::u32string out;
  std::istringstream in(list);
  for (std::string hex; in >> hex;) out.push_back(CodePoint(hex));
  return out;
}

// The simple mappings of UnicodeData.txt. An empty title-case field means
// the upper-case mapping, as the database defines.
void ReadUnicodeData(const std::string& text, Mappings* lower, Mappings* title) {
  for (const std::string& line : Lines(text)) {
    if (line.empty()) continue;
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 15) throw std::runtime_error("short UnicodeData line: " + line);
    const char32_t c = CodePoint(f[0]);
    if (!f[13].empty()) (*lower)[c] = CodePoints(f[13]);
    if (!f[14].empty()) {
      (*title)[c] = CodePoints(f[14]);
    } else if (!f[12].empty()) {
      (*title)[c] = CodePoints(f[12]);
    }
  }
}

// Overrides with the unconditional full mappings of SpecialCasing.txt.
void ReadSpecialCasing(const std::string& text, Mappings* lower, Mappings* title) {
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 4 || f[0].empty()) continue;
    if (f.size() > 4 && !f[4].empty()) continue;  // has a condition
    const char32_t c = CodePoint(f[0]);
    (*lower)[c] = CodePoints(f[1]);
    (*title)[c] = CodePoints(f[2]);
  }
}

// The ranges of one property of DerivedCoreProperties.txt, merged.
std::vector<Range> ReadProperty(const std::string& text, const std::string& property) {
  std::map<char32_t, char32_t> ranges;
  for (const std::string& line : Lines(text)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 2 || f[1] != property) continue;
    const auto dots = f[0].find("..");
    const char32_t first = CodePoint(f[0].substr(0, dots));
    ranges[first] = dots == std::string::npos ? first : CodePoint(f[0].substr(dots + 2));
  }
  std::vector<Range> merged;
  for (const auto& [first, last] : ranges) {
    if (!merged.empty() && merged.back().last + 1 >= first) {
      if (last > merged.back().last) merged.back().last = last;
    } else {
      merged.push_back({first, last});
    }
  }
  if (merged.empty()) throw std::runtime_error("no ranges of " + property);
  return merged;
}

// "15.0.0" from the first line, "# DerivedCoreProperties-15.0.0.txt".
std::string Version(const std::string& derived_core_properties) {
  const std::string first = Lines(derived_core_properties).at(0);
  const auto dash = first.find('-');
  const auto end = first.rfind(".txt");
  if (dash == std::string::npos || end == std::string::npos || end <= dash) {
    throw std::runtime_error("no version in DerivedCoreProperties.txt");
  }
  return first.substr(dash + 1, end - dash - 1);
}

// Single code point mappings as runs of equal delta and stride, taken in
// code point order so that runs never overlap.
std::vector<Run> Runs(const Mappings& mappings) {
  std::vector<Run> runs;
  for (const auto& [c, mapped] : mappings) {
    if (mapped.size() != 1) continue;
    const std::int64_t delta = static_cast<std::int64_t>(mapped[0]) - static_cast<std::int64_t>(c);
    if (!runs.empty() && runs.back().delta == delta) {
      Run& run = runs.back();
      const char32_t gap = c - run.last;
      if (run.first == run.last && gap <= 255) {
        run.stride = gap;
        run.last = c;
        continue;
      }
      if (gap == run.stride) {
        run.last = c;
        continue;
      }
    }
    runs.push_back({c, c, delta, 1});
  }
  return runs;
}

std::string Hex(char32_t c) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "0x%04X", static_cast<unsigned>(c));
  return buffer;
}

// Writes `items` separated by commas, wrapped before column 100.
void WrapItems(const std::vector<std::string>& items, std::string* out) {
  std::string line = "   ";
  for (const std::string& item : items) {
    if (line.size() + 1 + item.size() + 1 > 100) {
      *out += line + "\n";
      line = "   ";
    }
    line += " " + item + ",";
  }
  if (line.size() > 3) *out += line + "\n";
}

void EmitRanges(const std::string& function, const std::vector<Range>& ranges, std::string* out) {
  std::vector<std::string> items;
  for (const Range& r : ranges) items.push_back("{" + Hex(r.first) + ", " + Hex(r.last) + "}");
  *out += "std::span<const CodePointRange> " + function + "() {\n";
  *out += "  static constexpr CodePointRange kTable[] = {\n";
  WrapItems(items, out);
  *out += "  };\n  return kTable;\n}\n\n";
}

void EmitRuns(const std::string& function, const Mappings& mappings, std::string* out) {
  std::vector<std::string> items;
  for (const Run& r : Runs(mappings)) {
    items.push_back("{" + Hex(r.first) + ", " + Hex(r.last) + ", " + std::to_string(r.delta) +
                    ", " + std::to_string(r.stride) + "}");
  }
  *out += "std::span<const CaseRun> " + function + "() {\n";
  *out += "  static constexpr CaseRun kTable[] = {\n";
  WrapItems(items, out);
  *out += "  };\n  return kTable;\n}\n\n";
}

void EmitMulti(const std::string& function, const Mappings& mappings, std::string* out) {
  std::vector<std::string> items;
  for (const auto& [c, mapped] : mappings) {
    if (mapped.size() < 2) continue;
    if (mapped.size() > 3) throw std::runtime_error("mapping of " + Hex(c) + " too long");
    std::string item = "{" + Hex(c) + ", {";
    for (std::size_t i = 0; i < 3; ++i) {
      item += i < mapped.size() ? Hex(mapped[i]) : "0";
      if (i < 2) item += ", ";
    }
    items.push_back(item + "}}");
  }
  *out += "std::span<const MultiMapping> " + function + "() {\n";
  *out += "  static constexpr MultiMapping kTable[] = {\n";
  WrapItems(items, out);
  *out += "  };\n  return kTable;\n}\n\n";
}

// Drops mappings of a code point to itself.
void DropIdentities(Mappings* mappings) {
  for (auto it = mappings->begin(); it != mappings->end();) {
    it = it->second == std::u32string(1, it->first) ? mappings->erase(it) : std::next(it);
  }
}

std::string Generate(const std::string& ucd_dir) {
  const std::string derived = ReadText(ucd_dir + "/DerivedCoreProperties.txt");
  Mappings lower;
  Mappings title;
  ReadUnicodeData(ReadText(ucd_dir + "/UnicodeData.txt"), &lower, &title);
  ReadSpecialCasing(ReadText(ucd_dir + "/SpecialCasing.txt"), &lower, &title);
  DropIdentities(&lower);
  DropIdentities(&title);

  std::string out;
  out += "// Generated by tools/gen_case_tables.cc from the Unicode Character Database\n";
  out += "// " + Version(derived) +
         " (UnicodeData.txt, SpecialCasing.txt, DerivedCoreProperties.txt).\n";
  out += "// Do not edit: regenerate with `cmake --build build --target case-tables`.\n";
  out += "// The generator lays the tables out.\n// clang-format off\n\n";
  out += "#include \"routes/text/case_tables.h\"\n\n";
  out += "namespace studio::text {\n\n";
  out += "const char kUnicodeVersion[] = \"" + Version(derived) + "\";\n\n";
  EmitRanges("CasedRanges", ReadProperty(derived, "Cased"), &out);
  EmitRanges("CaseIgnorableRanges", ReadProperty(derived, "Case_Ignorable"), &out);
  EmitRuns("LowerRuns", lower, &out);
  EmitMulti("LowerMultiMappings", lower, &out);
  EmitRuns("TitleRuns", title, &out);
  EmitMulti("TitleMultiMappings", title, &out);
  out += "}  // namespace studio::text\n";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const bool check = !args.empty() && args[0] == "--check";
  if (args.size() != (check ? 3u : 2u)) {
    std::fprintf(stderr, "usage: gen_case_tables [--check] UCD_DIR FILE\n");
    return 2;
  }
  const std::string& ucd_dir = args[check ? 1 : 0];
  const std::string& file = args[check ? 2 : 1];
  try {
    const std::string tables = Generate(ucd_dir);
    if (check) {
      if (ReadText(file) == tables) return 0;
      std::fprintf(stderr,
                   "%s is out of date with %s; regenerate it with `cmake --build build --target "
                   "case-tables`\n",
                   file.c_str(), ucd_dir.c_str());
      return 1;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << tables;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + file);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_case_tables: %s\n", e.what());
    return 2;
  }
}

// Reads arbitrary bytes as JSON. The reader must accept exactly the texts a
// strict reference accepts; what it reads must write in the stored form
// (either line end) and compactly, and read back to the same value. A copy
// made from the stream of events must be the tree's compact text whenever
// it succeeds, must fail for all that Parse refuses, and may refuse only
// repeated names of what Parse takes.

#include <rapidjson/document.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "studio/json/reader.h"
#include "studio/json/stream.h"
#include "studio/json/utf8.h"
#include "studio/json/writer.h"

namespace {

using studio::json::LineEnd;
using studio::json::NonFinite;
using studio::json::WriteCompact;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Compact text tells values apart exactly: member order, -0.0, NaN.
void CheckReadsBack(const std::string& text, const std::string& expected_compact) {
  auto again = studio::json::Parse(text);
  Check(again.ok());
  Check(WriteCompact(*again) == expected_compact);
}

// --- The reference: RapidJSON's own DOM parse, plus the reader's rules ---

bool IsNumberChar(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The number grammar as a state machine, apart from the reader's own check.
bool IsJsonNumber(std::string_view token) {
  enum { kStart, kSign, kZero, kInt, kPoint, kFraction, kE, kExpSign, kExponent } state = kStart;
  for (const char c : token) {
    const bool digit = c >= '0' && c <= '9';
    const bool e = c == 'e' || c == 'E';
    switch (state) {
      case kStart:
      case kSign:
        if (c == '-' && state == kStart) {
          state = kSign;
        } else if (digit) {
          state = c == '0' ? kZero : kInt;
        } else {
          return false;
        }
        break;
      case kZero:
      case kInt:
      case kFraction:
        if (digit && state != kZero) break;
        if (c == '.' && state != kFraction) {
          state = kPoint;
        } else if (e) {
          state = kE;
        } else {
          return false;
        }
        break;
      case kPoint:
        if (!digit) return false;
        state = kFraction;
        break;
      case kE:
        if (c == '+' || c == '-') {
          state = kExpSign;
          break;
        }
        [[fallthrough]];
      case kExpSign:
      case kExponent:
        if (!digit) return false;
        state = kExponent;
        break;
    }
  }
  return state == kZero || state == kInt || state == kFraction || state == kExponent;
}

// The text with every number token and NaN or Infinity word outside strings
// written as 0, so that RapidJSON's DOM parse takes what the reader may take
// beyond plain JSON; nothing when a number token breaks the grammar.
std::optional<std::string> WithPlainNumbers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
      out.append(text.substr(i, end - i));
      i = end;
      continue;
    }
    bool word = false;
    for (const std::string_view w : {"-Infinity", "Infinity", "NaN"}) {
      if (text.substr(i, w.size()) == w) {
        // RapidJSON reads on into a fraction or exponent after the word.
        if (i + w.size() < text.size() && IsNumberChar(text[i + w.size()])) return std::nullopt;
        out += '0';
        i += w.size();
        word = true;
        break;
      }
    }
    if (word) continue;
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t end = i;
      while (end < text.size() && IsNumberChar(text[end])) ++end;
      if (!IsJsonNumber(text.substr(i, end - i))) return std::nullopt;
      out += '0';
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// A lone surrogate that RapidJSON decoded from an escape: ED A0..BF.
bool HasEncodedSurrogate(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == '\xED' && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// Nesting within the reader's limit, and no lone surrogate in any string.
bool MeetsTheReadersRules(const rapidjson::Value& root) {
  std::vector<std::pair<const rapidjson::Value*, int>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (value->IsString() &&
        HasEncodedSurrogate(std::string_view(value->GetString(), value->GetStringLength()))) {
      return false;
    }
    if (value->IsArray() || value->IsObject()) {
      if (depth + 1 > studio::json::kMaxDepth) return false;
    }
    if (value->IsArray()) {
      for (const auto& element : value->GetArray()) pending.emplace_back(&element, depth + 1);
    } else if (value->IsObject()) {
      for (const auto& member : value->GetObject()) {
        pending.emplace_back(&member.name, depth + 1);
        pending.emplace_back(&member.value, depth + 1);
      }
    }
  }
  return true;
}

// From a copy ended by NUL: RapidJSON's parse of a sized text would skip a
// byte-order mark, and even the first bytes of one. Its UTF-8 check reads
// a cut-off sequence on past the end, over the NULs that pad the copy.
bool DomParses(std::string_view text, rapidjson::Document* doc) {
  constexpr unsigned kFlags =
      rapidjson::kParseValidateEncodingFlag | rapidjson::kParseIterativeFlag;
  std::string copy(text);
  copy.append(4, '\0');
  doc->Parse<kFlags>(copy.c_str());
  return !doc->HasParseError();
}

// Texts without the NaN and Infinity words and without numbers too big for
// RapidJSON go to its DOM parse as they are; the others with their number
// tokens checked here and written as 0.
bool ReferenceAccepts(std::string_view text) {
  // RapidJSON stops at a NUL as if the text ended there.
  if (text.find('\0') != std::string_view::npos) return false;
  rapidjson::Document doc;
  const bool words =
      text.find("NaN") != std::string_view::npos || text.find("Infinity") != std::string_view::npos;
  if (!words) {
    if (DomParses(text, &doc)) return MeetsTheReadersRules(doc);
    if (doc.GetParseError() != rapidjson::kParseErrorNumberTooBig) return false;
  }
  const std::optional<std::string> plain = WithPlainNumbers(text);
  if (!plain) return false;
  rapidjson::Document plain_doc;
  return DomParses(*plain, &plain_doc) && MeetsTheReadersRules(plain_doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = studio::json::Parse(text);
  Check(value.ok() == ReferenceAccepts(text));
  std::string copied;
  studio::Status copy;
  {
    studio::json::CompactWriter writer(&copied, NonFinite::kWords);
    copy = studio::json::CopyDocument(text, writer);
  }
  Check(value.ok() || !copy.ok());
  if (!value.ok()) return 0;
  // The copy leaves only repeated names to the tree, which keeps the last.
  Check(copy.ok() || copy.code() == studio::StatusCode::kAlreadyExists);
  Check(!copy.ok() || copied == WriteCompact(*value));
  Check(studio::json::NestingDepth(*value) <= studio::json::kMaxDepth);
  const std::string compact = WriteCompact(*value);
  Check(studio::utf8::IsValid(compact));
  CheckReadsBack(compact, compact);
  CheckReadsBack(studio::json::WriteStored(*value, 2, LineEnd::kLf), compact);
  CheckReadsBack(studio::json::WriteStored(*value, 4, LineEnd::kCrLf), compact);
  // Strict JSON for responses: no NaN or Infinity words, still readable.
  Check(studio::json::Parse(WriteCompact(*value, NonFinite::kNull)).ok());
  Check(*value == *value || compact.find("NaN") != std::string::npos);
  return 0;
}

// Reads arbitrary bytes as JSON. What reads must write in the stored form
// (either line end) and compactly, and read back to the same value.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "studio/json/reader.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = studio::json::Parse(text);
  if (!value.ok()) return 0;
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

/*
 * Builds a record's quoted tag from its compact JSON, and searches a comma-separated header field
 * for the current tag, comparing whole text, quotes included.
 */
#include "routes/entity_tag.h"

#include <charconv>
#include <cstdint>

#include "studio/json/writer.h"

namespace studio_service {
namespace {

void AppendHex(std::string* out, std::uint64_t value) {
  // Sixteen hex digits hold any 64-bit value; to_chars writes no terminator.
  char digits[16];
  out->append(digits, std::to_chars(digits, digits + sizeof digits, value, 16).ptr);
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string RecordTag(const studio::json::Value& record) {
  const std::string text = studio::json::WriteCompact(record);
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : text) {
    // Without the cast, bytes above 0x7F would sign-extend where char is signed, and the hash
    // would differ between platforms.
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::string tag = "\"";
  AppendHex(&tag, text.size());
  tag += '-';
  AppendHex(&tag, hash);
  tag += '"';
  return tag;
}

bool IfMatchHolds(std::string_view field, std::string_view current) {
  field = Trimmed(field);
  if (field == "*") return true;
  while (!field.empty()) {
    const std::size_t comma = field.find(',');
    // With no comma left, npos makes substr take the rest. Tags from RecordTag contain no comma,
    // so none is split.
    if (Trimmed(field.substr(0, comma)) == current) return true;
    if (comma == std::string_view::npos) break;
    field.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace studio_service

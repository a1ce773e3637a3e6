/*
 * Escapes client text for logs in two ways that share one test for plain characters: byte by byte
 * as \xHH, or decoded from UTF-8 into a JSON string.
 */
#include "host/ops/log_text.h"

#include <cstdio>

#include "studio/json/utf8.h"

namespace studio_host {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }

// Takes one UTF-16 unit, at most 0xffff: six characters, and a seventh byte for the terminator.
void AppendU16Escape(char32_t unit, std::string* out) {
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
  out->append(escape, 6);
}

}  // namespace

void AppendEscaped(std::string_view text, std::string* out) {
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsPlain(c)) {
      out->push_back(ch);
    } else {
      // A line feed, 0x0a, becomes \x0A.
      out->append({'\\', 'x', kHex[c >> 4], kHex[c & 0xf]});
    }
  }
}

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(text, &out);
  return out;
}

void AppendJsonString(std::string_view text, std::string* out) {
  out->push_back('"');
  std::size_t plain = 0;
  while (plain < text.size() && IsPlain(static_cast<unsigned char>(text[plain]))) ++plain;
  out->append(text.substr(0, plain));  // the common case: all of it
  if (plain < text.size()) {
    // Cutting here cannot split a character, since everything before it is ASCII.
    for (char32_t c : studio::utf8::Decode(text.substr(plain))) {
      if (c < 0x80 && IsPlain(static_cast<unsigned char>(c))) {
        out->push_back(static_cast<char>(c));
      } else if (c == '"' || c == '\\') {
        out->append({'\\', static_cast<char>(c)});
      } else if (c < 0x10000) {
        AppendU16Escape(c, out);
      } else {
        // Characters above 0xffff need a surrogate pair: U+1F600 less 0x10000 is 0xf600, whose
        // upper bits give d83d and lower ten de00.
        AppendU16Escape(0xd800 + ((c - 0x10000) >> 10), out);
        AppendU16Escape(0xdc00 + ((c - 0x10000) & 0x3ff), out);
      }
    }
  }
  out->push_back('"');
}

}  // namespace studio_host

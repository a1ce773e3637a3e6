// What the JSON library's readers share: the checks and conversions that
// RapidJSON leaves to us. Internal to the library.

#ifndef STUDIO_JSON_TEXT_INPUT_H_
#define STUDIO_JSON_TEXT_INPUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include <rapidjson/reader.h>

#include "studio/json/value.h"
#include "studio/status.h"

namespace studio::json::internal {

// UTF-8 is checked before RapidJSON runs, in one pass over the whole text
// that takes ASCII eight bytes at a time; without its own check RapidJSON
// copies strings with SSE2 where it has it. Every byte outside a string is
// ASCII in valid JSON, so the whole text must be UTF-8 either way.
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag |
                                 rapidjson::kParseNumbersAsStringsFlag |
                                 rapidjson::kParseNanAndInfFlag;

// Bytes of NUL after the text, so that RapidJSON's SSE2 scans of white space
// and strings, which read whole aligned blocks of 16 bytes, stay inside the
// buffer.
constexpr std::size_t kPadding = 16;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A surrogate code point encoded as if it were a character (ED A0..BF xx):
// RapidJSON lets a lone low-surrogate escape through that way.
bool HasEncodedSurrogate(const char* s, std::size_t n);

// Number text as RapidJSON delimits it (NaN and the infinities included),
// turned into a value; false, with `error` set, for text that is none.
bool NumberFromText(std::string_view text, Value* out, std::string* error);

// "JSON parse error at offset N: what".
std::string ErrorAt(std::size_t offset, std::string_view what);

// RapidJSON 1.1's SSE2 scans of strings pass the control characters 0x1A
// to 0x1F as plain text (they test for bytes up to 0x19 only). In a text
// RapidJSON has accepted such a byte can only stand in a string, where it
// must be escaped: where the first one stands, or npos. Eight bytes at a
// time, as the stored form is long.
std::size_t FirstUncaughtControl(std::string_view text);

// Fails, as Parse does, for a byte-order mark and for invalid UTF-8.
Status CheckText(std::string_view text);

}  // namespace studio::json::internal

#endif  // STUDIO_JSON_TEXT_INPUT_H_

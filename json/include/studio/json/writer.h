// Writing json::Value as text: the stored form of documents on disk, and
// compact text for responses and short renderings.
//
// Stored form: every member and element on a line of its own, indented one
// indent width deeper than its container; ": " after a name; "," right at
// the end of every line but a container's last; "[]" and "{}" for empty
// containers; no line end after the final closing bracket. Non-ASCII
// characters are written as themselves. Integers are written in canonical
// decimal, other numbers in the shortest digits that read back to the same
// double: plain notation for decimal exponents in [-4, 16), always with a
// fractional digit (100.0), scientific otherwise (1e+16, 1e-05).

#ifndef STUDIO_JSON_WRITER_H_
#define STUDIO_JSON_WRITER_H_

#include <string>
#include <string_view>

#include "studio/json/value.h"

namespace studio::json {

// A big integer's text is written as it is stored. One that is no JSON
// integer (code can make such a value, the reader cannot) would not read
// back: every writer below throws std::invalid_argument on it rather than
// write it.

// The line end of the stored form: the platform's own, which the storage
// layer chooses; the reader takes either.
enum class LineEnd { kLf, kCrLf };

// How NaN and +-Infinity are written: as the words NaN, Infinity and
// -Infinity, which the reader accepts back, or as null, which keeps the text
// strict JSON.
enum class NonFinite { kWords, kNull };

std::string WriteStored(const Value& value, int indent, LineEnd line_end);

// Compact text: no white space at all.
std::string WriteCompact(const Value& value, NonFinite non_finite = NonFinite::kWords);

// A number (or NaN and the infinities, as words) as the stored form writes it.
std::string NumberText(const Value& number);

// Whether the writers can write every number in `value`: false when it
// holds a big integer whose text is no JSON integer.
[[nodiscard]] bool NumbersAreWritable(const Value& value);

// True when `text` holds nothing that the writers escape: no quote,
// backslash or control character.
[[nodiscard]] bool IsPlainText(std::string_view text);

// The text a value stands for where a name or path part is wanted: a string
// as it is, anything else as its compact JSON (7 -> "7", true -> "true").
std::string TextOf(const Value& value);

}  // namespace studio::json

#endif  // STUDIO_JSON_WRITER_H_

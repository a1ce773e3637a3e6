// Reading JSON text into a json::Value.
//
// Strict JSON, plus the number literals NaN, Infinity and -Infinity. The
// text must be valid UTF-8 holding exactly one value with optional white
// space around it; a byte-order mark is an error. Of two members of one
// object with the same name, the later value wins, at the place of the first.
// Integers keep their exact value whatever their size; a decimal number
// beyond the range of double reads as +-Infinity. Escapes that leave a lone
// surrogate are an error, and so is nesting deeper than kMaxDepth.

#ifndef STUDIO_JSON_READER_H_
#define STUDIO_JSON_READER_H_

#include <string_view>

#include "studio/json/value.h"
#include "studio/status.h"

namespace studio::json {

// Arrays and objects may nest this many levels deep, the outermost counting
// as one.
inline constexpr int kMaxDepth = 1000;

Result<Value> Parse(std::string_view text);

// How many levels of arrays and objects `value` nests: 0 for a scalar, 1 for
// a container of scalars. A document deeper than kMaxDepth cannot be read
// back, so writers check this before they write.
int NestingDepth(const Value& value);

}  // namespace studio::json

#endif  // STUDIO_JSON_READER_H_

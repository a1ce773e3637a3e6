// The number grammar of JSON, for text that reaches the reader or the
// writers without RapidJSON's own check.

#ifndef STUDIO_JSON_NUMBER_H_
#define STUDIO_JSON_NUMBER_H_

#include <string_view>

namespace studio::json {

// Whether `text` is exactly one JSON number:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
[[nodiscard]] bool IsNumberToken(std::string_view text);

// Whether `text` is exactly one JSON integer: -?(0|[1-9][0-9]*)
[[nodiscard]] bool IsIntegerToken(std::string_view text);

}  // namespace studio::json

#endif  // STUDIO_JSON_NUMBER_H_

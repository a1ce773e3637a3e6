// Text from clients made safe for log lines: no line break, control
// character or quote of it can end a field or forge a line. Both escapes
// are stricter than studio::utf8::AppendEscapedForOutput, the rule for every
// line of output: what it escapes (C0, DEL, C1, U+2028, U+2029, broken
// UTF-8) never reaches a line raw here either.

#ifndef STUDIO_HOST_OPS_LOG_TEXT_H_
#define STUDIO_HOST_OPS_LOG_TEXT_H_

#include <string>
#include <string_view>

namespace studio_host {

// Appends `text` with every byte outside printable ASCII, and `"` and `\`,
// written as \xHH, the way nginx escapes the fields of its access log.
void AppendEscaped(std::string_view text, std::string* out);
[[nodiscard]] std::string Escaped(std::string_view text);

// Appends `text` as a JSON string of ASCII only: characters outside
// printable ASCII as \u escapes, ill-formed UTF-8 as U+FFFD.
void AppendJsonString(std::string_view text, std::string* out);

}  // namespace studio_host

#endif  // STUDIO_HOST_OPS_LOG_TEXT_H_

// UTF-8 checks shared by the JSON reader, directory listings and the host's
// request decoding, the conversions to and from code points, and the escape
// of text for lines of output.

#ifndef STUDIO_JSON_UTF8_H_
#define STUDIO_JSON_UTF8_H_

#include <string>
#include <string_view>

namespace studio::utf8 {

// True when `text` is well-formed UTF-8: shortest forms only, no surrogate
// code points, nothing above U+10FFFF.
bool IsValid(std::string_view text);

// The length of the longest well-formed prefix of `text`: text.size() when
// all of it is well-formed, else the offset of the first ill-formed byte.
std::size_t ValidPrefixLength(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart, as decoders commonly do.
std::string ReplaceInvalid(std::string_view text);

// The code points of `text`; ill-formed sequences decode to U+FFFD as in
// ReplaceInvalid.
std::u32string Decode(std::string_view text);

// The UTF-8 form of `code_points`; surrogates and values above U+10FFFF,
// which no well-formed text holds, become U+FFFD.
std::string Encode(std::u32string_view code_points);

// True for a code point that terminals and readers of lines act on rather
// than show: the C0 controls, DEL, the C1 controls U+0080 to U+009F (U+009B
// introduces a control sequence) and the line and paragraph separators
// U+2028 and U+2029.
constexpr bool IsOutputControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Appends `text` made safe for a line of output: each output control, and
// each byte of an ill-formed sequence (a lone 0x9B is a control to some
// terminals), as \xHH of its bytes; everything else as it is. Every line
// the host or the module writes from text a client chose passes its text
// through here or through a stricter escape (log_text.h in the host).
void AppendEscapedForOutput(std::string_view text, std::string* out);
[[nodiscard]] std::string EscapedForOutput(std::string_view text);

}  // namespace studio::utf8

#endif  // STUDIO_JSON_UTF8_H_

// UTF-8 checks shared by the JSON reader, directory listings and the host's
// request decoding, and the conversions to and from code points.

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

}  // namespace studio::utf8

#endif  // STUDIO_JSON_UTF8_H_

// UTF-8 checks shared by the JSON reader, directory listings and the host's
// request decoding.

#ifndef STUDIO_ROUTES_STORAGE_UTF8_H_
#define STUDIO_ROUTES_STORAGE_UTF8_H_

#include <string>
#include <string_view>

namespace studio::utf8 {

// True when `text` is well-formed UTF-8: shortest forms only, no surrogate
// code points, nothing above U+10FFFF.
bool IsValid(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart, as decoders commonly do.
std::string ReplaceInvalid(std::string_view text);

}  // namespace studio::utf8

#endif  // STUDIO_ROUTES_STORAGE_UTF8_H_

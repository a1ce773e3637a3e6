// Title-casing of display text, and lower-casing of names compared without
// case, with the full Unicode case mappings.

#ifndef STUDIO_ROUTES_TEXT_TITLE_CASE_H_
#define STUDIO_ROUTES_TEXT_TITLE_CASE_H_

#include <string>
#include <string_view>

namespace studio::text {

// Each character that follows a cased character (Unicode's Cased property,
// judged on the input) becomes its full lower-case form, with the
// Final_Sigma rule for the capital sigma; every other character becomes its
// full title-case form. So a word starts after any character without case:
// "user's_guide" -> "User'S_Guide", "ﬁle" -> "File", "ΟΔΟΣ" -> "Οδος".
// Input and output are UTF-8; ill-formed input sequences become U+FFFD.
std::string TitleCase(std::string_view text);

// `*text` title-cased as TitleCase does it, in place: ASCII text, the
// usual file name, without an allocation.
void TitleCaseInPlace(std::string* text);

// Every character in its full lower-case form, without conditions: two
// names that differ only in case come out equal ("Icon.PNG", "icon.png").
// Ill-formed input sequences become U+FFFD.
std::string LowerCase(std::string_view text);

}  // namespace studio::text

#endif  // STUDIO_ROUTES_TEXT_TITLE_CASE_H_

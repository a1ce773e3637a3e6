#include "studio/json/number.h"

#include <cstddef>

namespace studio::json {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Past the digits from `i` on; false when there are none.
bool SkipDigits(std::string_view text, std::size_t* i) {
  const std::size_t start = *i;
  while (*i < text.size() && IsDigit(text[*i])) ++*i;
  return *i > start;
}

// Past the sign and integer part from the start; false when they break the
// grammar (no digit, or a leading zero).
bool SkipInteger(std::string_view text, std::size_t* i) {
  *i = !text.empty() && text[0] == '-' ? 1 : 0;
  if (*i < text.size() && text[*i] == '0') {
    ++*i;
    return *i == text.size() || !IsDigit(text[*i]);
  }
  return SkipDigits(text, i);
}

}  // namespace

bool IsIntegerToken(std::string_view text) {
  std::size_t i = 0;
  return SkipInteger(text, &i) && i == text.size();
}

bool IsNumberToken(std::string_view text) {
  std::size_t i = 0;
  if (!SkipInteger(text, &i)) return false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!SkipDigits(text, &i)) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!SkipDigits(text, &i)) return false;
  }
  return i == text.size();
}

}  // namespace studio::json

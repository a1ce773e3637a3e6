/*
 * Checks, repairs, converts and escapes UTF-8 text, keeping no state between calls. The functions
 * that read bytes rest on SequenceLength, which judges one sequence at a time. Where it answers 0,
 * ValidPrefixLength stops, while ReplaceInvalid and Decode put U+FFFD and ask IllFormedLength
 * where to go on. Encode goes the other way, from code points to bytes.
 */
#include "studio/json/utf8.h"

#include <cstdint>
#include <cstring>

namespace studio::utf8 {
namespace {

// Length of the well-formed sequence starting at s[i], or 0 when the bytes
// there do not start one. Follows the table of well-formed byte sequences
// of the Unicode standard (section 3.9).
std::size_t SequenceLength(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  // `i` must be below s.size(), so the lead byte can be read; each later byte is read only after
  // `left` has been checked.
  const std::size_t left = s.size() - i;
  const unsigned b0 = byte(i);
  if (b0 < 0x80) return 1;
  // C0 and C1 could only start overlong forms of ASCII, so they end at the final return 0, as do
  // stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    return left >= 2 && (byte(i + 1) & 0xC0) == 0x80 ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3) return 0;
    const unsigned b1 = byte(i + 1);
    // E0 80..9F would spell a value below U+0800, which two bytes already hold.
    const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (b1 < lo || b1 > hi) return 0;
    return (byte(i + 2) & 0xC0) == 0x80 ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4) return 0;
    const unsigned b1 = byte(i + 1);
    // F0 80..8F would likewise fit in three bytes: F0 8F BF BF would be U+FFFF.
    const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    if (b1 < lo || b1 > hi) return 0;
    return (byte(i + 2) & 0xC0) == 0x80 && (byte(i + 3) & 0xC0) == 0x80 ? 4 : 0;
  }
  return 0;
}

// How many bytes of an ill-formed sequence at s[i] one U+FFFD replaces: the
// lead byte plus the continuation bytes that were still acceptable.
std::size_t IllFormedLength(std::string_view s, std::size_t i) {
  std::size_t n = 1;
  const unsigned b0 = static_cast<unsigned char>(s[i]);
  // A byte that cannot lead a sequence wants 1, so the loop is skipped and that byte alone is
  // replaced.
  std::size_t want = b0 >= 0xF0 && b0 <= 0xF4   ? 4
                     : b0 >= 0xE0 && b0 <= 0xEF ? 3
                     : b0 >= 0xC2 && b0 <= 0xDF ? 2
                                                : 1;
  // For E2 82 41, 82 is accepted and 41 is not: the answer is 2, and the 'A' is then read as text
  // of its own.
  while (n < want && i + n < s.size()) {
    const unsigned b = static_cast<unsigned char>(s[i + n]);
    unsigned lo = 0x80, hi = 0xBF;
    // The same bounds on the second byte as in SequenceLength. ED A0 thus stops at 1, and A0 is
    // replaced separately.
    if (n == 1) {
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    if (b < lo || b > hi) break;
    ++n;
  }
  return n;
}

// Needs eight readable bytes at `p`, at any alignment. A high bit in any of them means a byte
// outside ASCII.
bool IsAsciiWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof(word));
  return (word & 0x8080808080808080ULL) == 0;
}

bool IsAsciiBlock(const char* p) {
  std::uint64_t words[4];
  std::memcpy(words, p, sizeof(words));
  return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0;
}

}  // namespace

// The offset of the first ill-formed sequence, or text.size() when there is none.
std::size_t ValidPrefixLength(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII, the bulk of most text, a block of 32 or a word of 8 at a time.
    if (i + 32 <= text.size() && IsAsciiBlock(text.data() + i)) {
      i += 32;
      continue;
    }
    // A word with a byte outside ASCII is passed one sequence at a time, and the fast checks are
    // tried again after each.
    if (i + 8 <= text.size() && IsAsciiWord(text.data() + i)) {
      i += 8;
      continue;
    }
    const std::size_t n = SequenceLength(text, i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

bool IsValid(std::string_view text) { return ValidPrefixLength(text) == text.size(); }

std::string ReplaceInvalid(std::string_view text) {
  if (IsValid(text)) return std::string(text);
  std::string out;
  // One bad byte can become three, so the result may outgrow the input; append grows it past this
  // reserve if need be.
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = SequenceLength(text, i);
    if (n > 0) {
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += IllFormedLength(text, i);
    }
  }
  return out;
}

std::u32string Decode(std::string_view text) {
  std::u32string out;
  // Each code point uses up at least one byte, so this is an upper bound.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = SequenceLength(text, i);
    if (n == 0) {
      out.push_back(U'\uFFFD');
      i += IllFormedLength(text, i);
      continue;
    }
    // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte adds 6.
    static constexpr unsigned kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // E2 82 AC: the lead leaves 0x2, then 0x82, then 0x20AC.
    char32_t c = static_cast<unsigned char>(text[i]) & kLeadMask[n];
    for (std::size_t k = 1; k < n; ++k)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string Encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) {
    // These values have no UTF-8 form; replacing them keeps the output well-formed.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = U'\uFFFD';
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

void AppendEscapedForOutput(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const auto escape = [&](std::string_view bytes) {
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      out->append({'\\', 'x', kHex[byte >> 4], kHex[byte & 15]});
    }
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    // Control bytes below 0x20 and 0x7F are well-formed sequences of one byte, so they go on to
    // the IsOutputControl test.
    if (b0 >= 0x20 && b0 < 0x7F) {
      out->push_back(text[i++]);
      continue;
    }
    const std::size_t length = SequenceLength(text, i);
    if (length == 0) {
      // One byte at a time, so that each bad byte shows its own value: a cut-off E2 82 comes out
      // as \xE2\x82.
      escape(text.substr(i, 1));
      ++i;
      continue;
    }
    const std::string_view sequence = text.substr(i, length);
    // A whole, well-formed sequence decodes to exactly one code point, so index 0 exists.
    const std::u32string code_point = Decode(sequence);
    if (IsOutputControl(code_point[0])) {
      escape(sequence);
    } else {
      out->append(sequence);
    }
    i += length;
  }
}

std::string EscapedForOutput(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedForOutput(text, &out);
  return out;
}

}  // namespace studio::utf8

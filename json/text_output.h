// What the JSON library's writers share: the growing text they append to,
// and strings and numbers in the form every writer gives them. Internal to
// the library.

#ifndef STUDIO_JSON_TEXT_OUTPUT_H_
#define STUDIO_JSON_TEXT_OUTPUT_H_

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "studio/json/number.h"
#include "studio/json/value.h"
#include "studio/json/writer.h"

namespace studio::json::internal {

// The text being written: a std::string filled up to `used_` and grown by
// doubling, so that appending a piece costs a compare and a copy rather than
// a call into std::string's out-of-line members. Hands the text back, cut
// to size, when it goes.
class Sink {
 public:
  explicit Sink(std::string* text) : text_(text), used_(text->size()) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() { text_->resize(used_); }

  void push_back(char c) {
    Reserve(1);
    text_->data()[used_++] = c;
  }
  void append(const char* p, std::size_t n) {
    Reserve(n);
    std::memcpy(text_->data() + used_, p, n);
    used_ += n;
  }
  void append(std::string_view s) { append(s.data(), s.size()); }
  void append(const char* s) { append(std::string_view(s)); }
  // Room for `n` bytes at the end, which the caller fills.
  char* Grow(std::size_t n) {
    Reserve(n);
    char* at = text_->data() + used_;
    used_ += n;
    return at;
  }
  std::size_t size() const { return used_; }
  std::string_view view() const { return std::string_view(text_->data(), used_); }
  // Drops what was appended after the first `n` bytes.
  void truncate(std::size_t n) { used_ = std::min(used_, n); }
  // The text so far, leaving the string empty.
  std::string Take() {
    text_->resize(used_);
    std::string taken = std::move(*text_);
    text_->clear();
    used_ = 0;
    return taken;
  }
  void append(std::size_t n, char c) {
    Reserve(n);
    std::memset(text_->data() + used_, c, n);
    used_ += n;
  }

 private:
  void Reserve(std::size_t n) {
    if (text_->size() - used_ < n) text_->resize(std::max(2 * text_->size(), used_ + n + 64));
  }

  std::string* const text_;
  std::size_t used_;
};

// A double in the shortest digits that read back to it (see writer.h).
void AppendDouble(double d, NonFinite non_finite, Sink* out);

inline void AppendNumber(const Value& v, NonFinite non_finite, Sink* out) {
  switch (v.kind()) {
    case Value::Kind::kInteger: {
      char buf[24];
      const auto r = std::to_chars(buf, buf + sizeof(buf), v.as_integer());
      out->append(buf, static_cast<std::size_t>(r.ptr - buf));
      break;
    }
    case Value::Kind::kBigInteger:
      // Stored text, written as it is: it must be an integer the reader
      // takes back.
      if (!IsIntegerToken(v.as_big_integer())) {
        throw std::invalid_argument("a big integer's text is not a JSON integer");
      }
      out->append(v.as_big_integer());
      break;
    default:
      AppendDouble(v.as_double(), non_finite, out);
  }
}

inline bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of eight bytes may need an escape: a byte below 0x20, a quote
// or a backslash. It may answer yes for a word that needs none (a borrow
// past a zero byte), never the other way round.
inline bool WordMayNeedEscape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (below_space | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'))) != 0;
}

// Where the first byte that needs an escape stands, or s.size().
inline std::size_t FirstEscape(std::string_view s) {
  std::size_t i = 0;
  // Most text needs no escape: skip it sixteen or eight bytes at a time.
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // max(v, 0x1F) == 0x1F exactly for the bytes up to 0x1F, unsigned.
    const __m128i hits =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(v, control), control));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) return i + __builtin_ctz(mask);
  }
#endif
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof(word));
    if (WordMayNeedEscape(word)) break;
  }
  for (; i < s.size(); ++i) {
    if (NeedsEscape(static_cast<unsigned char>(s[i]))) return i;
  }
  return s.size();
}

inline void AppendString(std::string_view s, Sink* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t first = FirstEscape(s);
  if (first == s.size()) {  // most text: nothing to escape
    char* at = out->Grow(s.size() + 2);
    at[0] = '"';
    std::memcpy(at + 1, s.data(), s.size());
    at[s.size() + 1] = '"';
    return;
  }
  out->push_back('"');
  std::size_t run = 0;  // start of the pending run of plain characters
  for (std::size_t i = first; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (!NeedsEscape(c)) continue;
    out->append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      default: {
        const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out->append(escape, sizeof(escape));
      }
    }
  }
  out->append(s.data() + run, s.size() - run);
  out->push_back('"');
}

// `value` as compact text.
void AppendCompact(const Value& value, NonFinite non_finite, Sink* out);

// `value` in the stored form, as it stands `level` containers deep (its
// own lines indented by that many widths).
void AppendStored(const Value& value, int indent, LineEnd line_end, int level, Sink* out);

}  // namespace studio::json::internal

#endif  // STUDIO_JSON_TEXT_OUTPUT_H_

// A JSON tokenizer for streams of events: it takes what Parse takes (text
// checked for UTF-8 before), hands values to a handler in document order,
// and reads strings in place, copying only those with escapes. Internal to
// the library; stream.cc is its one user.
//
// The handler has Null(), Bool(b), Number(token), String(text, plain),
// Key(name, plain), StartObject(), EndObject(), StartArray() and
// EndArray(), each returning false to stop. A number's token has passed the
// number grammar, or is one of NaN, Infinity and -Infinity. A text is
// `plain` when it had no escape, so that it holds nothing to escape either.

#ifndef STUDIO_JSON_TOKENIZER_H_
#define STUDIO_JSON_TOKENIZER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "studio/status.h"
#include "text_input.h"
#include "text_output.h"

namespace studio::json::internal {

template <typename Handler>
class Tokenizer {
 public:
  Tokenizer(std::string_view text, Handler& handler)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), handler_(handler) {
    // Documents rarely nest deeper: one allocation instead of one per doubling.
    open_.reserve(32);
  }

  // OK once one value and white space around it have been read; else the
  // failure, with its offset, or kInvalidArgument "stopped" when the
  // handler stopped the reading.
  Status Run() {
    enum class Next { kValue, kKey, kAfterValue };
    Next next = Next::kValue;
    for (;;) {
      SkipSpace();
      switch (next) {
        case Next::kValue: {
          const char c = Peek();
          if (c == '{') {
            ++p_;
            if (!handler_.StartObject()) return Stopped();
            SkipSpace();
            if (Peek() == '}') {
              ++p_;
              if (!handler_.EndObject()) return Stopped();
              next = Next::kAfterValue;
            } else {
              open_.push_back('{');
              next = Next::kKey;
            }
            continue;
          }
          if (c == '[') {
            ++p_;
            if (!handler_.StartArray()) return Stopped();
            SkipSpace();
            if (Peek() == ']') {
              ++p_;
              if (!handler_.EndArray()) return Stopped();
              next = Next::kAfterValue;
            } else {
              open_.push_back('[');
            }
            continue;
          }
          if (!Scalar(c)) return failure_;
          next = Next::kAfterValue;
          continue;
        }
        case Next::kKey: {
          if (Peek() != '"') return Error("a member name was expected");
          std::string_view name;
          bool plain = false;
          if (!ReadString(&name, &plain)) return failure_;
          if (!handler_.Key(name, plain)) return Stopped();
          SkipSpace();
          if (Peek() != ':') return Error("a colon was expected");
          ++p_;
          next = Next::kValue;
          continue;
        }
        case Next::kAfterValue: {
          if (open_.empty()) {
            if (p_ != end_) return Error("unexpected data after the value");
            return Status();
          }
          const char c = Peek();
          if (c == ',') {
            ++p_;
            next = open_.back() == '{' ? Next::kKey : Next::kValue;
            continue;
          }
          if (c == (open_.back() == '{' ? '}' : ']')) {
            ++p_;
            const bool object = open_.back() == '{';
            open_.pop_back();
            if (!(object ? handler_.EndObject() : handler_.EndArray())) return Stopped();
            continue;
          }
          return Error("a comma or the end of the container was expected");
        }
      }
    }
  }

 private:
  // The byte at the reading point; NUL at the end, which no valid text has
  // outside a string.
  char Peek() const { return p_ < end_ ? *p_ : '\0'; }

  static bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  // Passes white space: none or one byte between most tokens, the runs of
  // indentation of the stored form sixteen bytes at a time.
  void SkipSpace() {
    if (p_ == end_ || !IsSpace(*p_)) return;
    ++p_;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; end_ - p_ >= 16; p_ += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i white =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, newline)),
                       _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, cr)));
      const int others = ~_mm_movemask_epi8(white) & 0xFFFF;
      if (others != 0) {
        p_ += __builtin_ctz(others);
        return;
      }
    }
#endif
    while (p_ < end_ && IsSpace(*p_)) ++p_;
  }

  Status Error(std::string_view what) const {
    return Status::InvalidArgument(ErrorAt(static_cast<std::size_t>(p_ - begin_), what));
  }
  Status Stopped() const { return Status::InvalidArgument("the handler stopped the reading"); }

  // For the calls below, which answer false and leave why in failure_.
  bool Fail(Status status) {
    failure_ = std::move(status);
    return false;
  }

  // Whether the text at the reading point starts with `word`, which it
  // then passes.
  bool Take(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      return false;
    }
    p_ += word.size();
    return true;
  }

  bool Scalar(char c) {
    bool ok = true;
    switch (c) {
      case '"': {
        std::string_view text;
        bool plain = false;
        if (!ReadString(&text, &plain)) return false;
        ok = handler_.String(text, plain);
        break;
      }
      case 't':
        if (!Take("true")) return Fail(Error("invalid literal"));
        ok = handler_.Bool(true);
        break;
      case 'f':
        if (!Take("false")) return Fail(Error("invalid literal"));
        ok = handler_.Bool(false);
        break;
      case 'n':
        if (!Take("null")) return Fail(Error("invalid literal"));
        ok = handler_.Null();
        break;
      default: {
        const char* start = p_;
        if (!Take("NaN") && !Take("Infinity") && !Take("-Infinity") && !SkipNumber()) {
          p_ = start;
          return Fail(Error("a value was expected"));
        }
        ok = handler_.Number(std::string_view(start, static_cast<std::size_t>(p_ - start)));
      }
    }
    return ok || Fail(Stopped());
  }

  bool SkipDigits() {
    const char* start = p_;
    while (p_ < end_ && IsDigit(*p_)) ++p_;
    return p_ > start;
  }

  // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
  bool SkipNumber() {
    if (Peek() == '-') ++p_;
    if (Peek() == '0') {
      ++p_;
    } else if (!SkipDigits()) {
      return false;
    }
    if (Peek() == '.') {
      ++p_;
      if (!SkipDigits()) return false;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++p_;
      if (Peek() == '+' || Peek() == '-') ++p_;
      if (!SkipDigits()) return false;
    }
    return true;
  }

  // Where the first quote, backslash or control character from `p` stands,
  // or the end: the bytes a writer escapes.
  const char* StringStop(const char* p) const {
    return p + FirstEscape(std::string_view(p, static_cast<std::size_t>(end_ - p)));
  }

  // Reads the string whose opening quote is at the reading point. `text`
  // views the text itself when the string holds no escape, else a copy
  // with the escapes undone; both stay valid while the tokenizer lives.
  bool ReadString(std::string_view* text, bool* plain) {
    ++p_;
    const char* start = p_;
    p_ = StringStop(p_);
    *plain = Peek() == '"';
    if (*plain) [[likely]] {
      *text = std::string_view(start, static_cast<std::size_t>(p_ - start));
      ++p_;
      return true;
    }
    return ReadEscaped(start, text);
  }

  // The rest of a string that holds an escape or fails, from `start`, its
  // first byte; kept out of line, so that plain strings cost no more than
  // their scan.
  [[gnu::noinline]] bool ReadEscaped(const char* start, std::string_view* text) {
    std::string& unescaped = unescaped_.emplace_back(start, p_);
    for (;;) {
      const char c = Peek();
      if (c == '"') break;
      if (c != '\\')
        return Fail(Error(p_ == end_ ? "the string has no end" : "a control character"));
      if (Status undone = Unescape(&unescaped); !undone.ok()) return Fail(std::move(undone));
      const char* run = p_;
      p_ = StringStop(p_);
      unescaped.append(run, p_);
    }
    ++p_;
    *text = unescaped;
    return true;
  }

  // The four hex digits of a \u escape at the reading point.
  bool ReadHex(std::uint32_t* unit) {
    if (end_ - p_ < 4) return false;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = *p_++;
      value <<= 4;
      if (IsDigit(c)) {
        value |= static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value |= static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        value |= static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    *unit = value;
    return true;
  }

  // Undoes the escape whose backslash is at the reading point onto `out`.
  Status Unescape(std::string* out) {
    ++p_;
    const char c = Peek();
    ++p_;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out->push_back(c);
        return Status();
      case 'b':
        out->push_back('\b');
        return Status();
      case 'f':
        out->push_back('\f');
        return Status();
      case 'n':
        out->push_back('\n');
        return Status();
      case 'r':
        out->push_back('\r');
        return Status();
      case 't':
        out->push_back('\t');
        return Status();
      case 'u':
        break;
      default:
        --p_;
        return Error("an invalid escape");
    }
    std::uint32_t code = 0;
    if (!ReadHex(&code)) return Error("an invalid \\u escape");
    if (code >= 0xDC00 && code <= 0xDFFF) return Error("lone surrogate in string");
    if (code >= 0xD800 && code <= 0xDBFF) {
      std::uint32_t low = 0;
      if (!Take("\\u") || !ReadHex(&low) || low < 0xDC00 || low > 0xDFFF)
        return Error("lone surrogate in string");
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    AppendUtf8(code, out);
    return Status();
  }

  static void AppendUtf8(std::uint32_t code, std::string* out) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  const char* const begin_;
  const char* p_;
  const char* const end_;
  Handler& handler_;
  std::vector<char> open_;            // '{' or '[' for each open container
  std::list<std::string> unescaped_;  // the strings that had escapes (stay put)
  Status failure_;
};

}  // namespace studio::json::internal

#endif  // STUDIO_JSON_TOKENIZER_H_

#include "studio/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "studio/json/number.h"

namespace studio::json {
namespace {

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

void AppendDouble(double d, NonFinite non_finite, Sink* out) {
  if (std::isnan(d)) {
    out->append(non_finite == NonFinite::kNull ? "null" : "NaN");
    return;
  }
  if (std::isinf(d)) {
    if (non_finite == NonFinite::kNull) {
      out->append("null");
    } else {
      out->append(d < 0 ? "-Infinity" : "Infinity");
    }
    return;
  }
  // Shortest round-trip digits, as [-]D[.DDD]e(+|-)XX.
  char buf[40];
  const auto result = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  if (sci[0] == '-') {
    out->push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out->append(digits);
        out->append(int_len - digits.size(), '0');
        out->append(".0");
      } else {
        out->append(digits.data(), int_len);
        out->push_back('.');
        out->append(std::string_view(digits).substr(int_len));
      }
    } else {
      out->append("0.");
      out->append(static_cast<std::size_t>(-exponent - 1), '0');
      out->append(digits);
    }
    return;
  }
  out->push_back(digits[0]);
  if (digits.size() > 1) {
    out->push_back('.');
    out->append(std::string_view(digits).substr(1));
  }
  out->push_back('e');
  out->push_back(exponent < 0 ? '-' : '+');
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out->push_back('0');
  out->append(std::to_string(magnitude));
}

void AppendNumber(const Value& v, NonFinite non_finite, Sink* out) {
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

bool NeedsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of eight bytes may need an escape: a byte below 0x20, a quote
// or a backslash. It may answer yes for a word that needs none (a borrow
// past a zero byte), never the other way round.
bool WordMayNeedEscape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero_byte = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w & kHighs;
  return (below_space | has_zero_byte(w ^ (kOnes * '"')) | has_zero_byte(w ^ (kOnes * '\\'))) != 0;
}

// Where the first byte that needs an escape stands, or s.size().
std::size_t FirstEscape(std::string_view s) {
  std::size_t i = 0;
  // Most text needs no escape: skip it eight bytes at a time.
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

void AppendString(std::string_view s, Sink* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  std::size_t run = 0;  // start of the pending run of plain characters
  for (std::size_t i = FirstEscape(s); i < s.size(); ++i) {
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

bool AppendScalar(const Value& v, NonFinite non_finite, Sink* out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out->append("null");
      return true;
    case Value::Kind::kBool:
      out->append(v.as_bool() ? "true" : "false");
      return true;
    case Value::Kind::kString:
      AppendString(v.as_string(), out);
      return true;
    case Value::Kind::kArray:
    case Value::Kind::kObject:
      return false;
    default:
      AppendNumber(v, non_finite, out);
      return true;
  }
}

class StoredWriter {
 public:
  StoredWriter(int indent, LineEnd line_end, Sink* out)
      : indent_(indent), newline_(line_end == LineEnd::kCrLf ? "\r\n" : "\n"), out_(out) {}

  void Write(const Value& v, int level) {
    if (AppendScalar(v, NonFinite::kWords, out_)) return;
    if (v.is_array()) {
      const Array& a = v.as_array();
      if (a.empty()) {
        out_->append("[]");
        return;
      }
      out_->push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i > 0) out_->push_back(',');
        NewLine(level + 1);
        Write(a[i], level + 1);
      }
      NewLine(level);
      out_->push_back(']');
      return;
    }
    const Object& o = v.as_object();
    if (o.empty()) {
      out_->append("{}");
      return;
    }
    out_->push_back('{');
    bool first = true;
    for (const Member& m : o) {
      if (!first) out_->push_back(',');
      first = false;
      NewLine(level + 1);
      AppendString(m.name, out_);
      out_->append(": ");
      Write(m.value, level + 1);
    }
    NewLine(level);
    out_->push_back('}');
  }

 private:
  void NewLine(int level) {
    out_->append(newline_);
    out_->append(static_cast<std::size_t>(level) * static_cast<std::size_t>(indent_), ' ');
  }

  const int indent_;
  const std::string_view newline_;
  Sink* const out_;
};

void AppendCompact(const Value& value, NonFinite non_finite, Sink* out) {
  if (AppendScalar(value, non_finite, out)) return;
  if (value.is_array()) {
    out->push_back('[');
    bool first = true;
    for (const Value& element : value.as_array()) {
      if (!first) out->push_back(',');
      first = false;
      AppendCompact(element, non_finite, out);
    }
    out->push_back(']');
    return;
  }
  out->push_back('{');
  bool first = true;
  for (const Member& m : value.as_object()) {
    if (!first) out->push_back(',');
    first = false;
    AppendString(m.name, out);
    out->push_back(':');
    AppendCompact(m.value, non_finite, out);
  }
  out->push_back('}');
}

}  // namespace

std::string WriteStored(const Value& value, int indent, LineEnd line_end) {
  std::string out;
  {
    Sink sink(&out);
    StoredWriter(indent, line_end, &sink).Write(value, 0);
  }
  return out;
}

std::string WriteCompact(const Value& value, NonFinite non_finite) {
  std::string out;
  {
    Sink sink(&out);
    AppendCompact(value, non_finite, &sink);
  }
  return out;
}

std::string NumberText(const Value& number) {
  std::string out;
  {
    Sink sink(&out);
    AppendNumber(number, NonFinite::kWords, &sink);
  }
  return out;
}

bool NumbersAreWritable(const Value& value) {
  switch (value.kind()) {
    case Value::Kind::kBigInteger:
      return IsIntegerToken(value.as_big_integer());
    case Value::Kind::kArray:
      return std::all_of(value.as_array().begin(), value.as_array().end(),
                         [](const Value& element) { return NumbersAreWritable(element); });
    case Value::Kind::kObject:
      return std::all_of(value.as_object().begin(), value.as_object().end(),
                         [](const Member& m) { return NumbersAreWritable(m.value); });
    default:
      return true;
  }
}

std::string TextOf(const Value& value) {
  return value.is_string() ? value.as_string() : WriteCompact(value);
}

}  // namespace studio::json

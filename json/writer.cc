/*
 * Turns a Value into JSON text, either compact, without white space between tokens, or stored,
 * with each element or member on its own indented line. Both writers recurse once per container
 * level and try AppendScalar first, which declines arrays and objects. All text goes through a
 * Sink, whose destructor must run before the string is used. A big integer whose text is not an
 * integer makes the writing throw; NumbersAreWritable tells beforehand.
 */
#include "studio/json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "studio/json/number.h"
#include "text_output.h"

namespace studio::json {

// Takes the scientific form apart and lays the digits out again: positional for exponents from -4
// to 15, with an exponent otherwise. Positional whole numbers end in ".0", which sets them apart
// from integers.
void internal::AppendDouble(double d, NonFinite non_finite, internal::Sink* out) {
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
  // Sign, 17 digits, point and a three-digit exponent take 24 characters at most, so the buffer
  // cannot run out.
  const auto result = std::to_chars(buf, buf + sizeof(buf), d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  // The sign goes out before the digits, so negative zero becomes "-0.0".
  if (sci[0] == '-') {
    out->push_back('-');
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  digits.push_back(sci[0]);
  // In "5e+00" `e` is 1 and there is no fraction; in "1.25e+02" the fraction starts at 2, which
  // gives the digits "125".
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  // from_chars takes a minus but no plus, so a plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);

  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
      // 1500 has digits "15" and exponent 3: two zeros fill up the four places, giving "1500.0".
      if (digits.size() <= int_len) {
        out->append(digits);
        out->append(int_len - digits.size(), '0');
        out->append(".0");
      } else {
        // 12.5 has digits "125" and exponent 1: two go before the point.
        out->append(digits.data(), int_len);
        out->push_back('.');
        out->append(std::string_view(digits).substr(int_len));
      }
    } else {
      out->append("0.");
      // 0.00125 has exponent -3, hence two zeros after the point.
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
  // At least two exponent digits: "1e-07", but "1e+100".
  if (magnitude < 10) out->push_back('0');
  out->append(std::to_string(magnitude));
}

namespace {

using internal::AppendCompact;
using internal::AppendNumber;
using internal::AppendString;
using internal::Sink;

// Answers false, with nothing written, for a container, which the caller must then write itself.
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

  // Writes `v` from where the line stands; `level` indents only the inner lines and the closing
  // bracket. With indent 2 at level 0, the inner values of an array stand two spaces in and its
  // bracket at the margin.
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
  // Both factors must not be negative: the casts would turn them into huge counts.
  void NewLine(int level) {
    out_->append(newline_);
    out_->append(static_cast<std::size_t>(level) * static_cast<std::size_t>(indent_), ' ');
  }

  const int indent_;
  const std::string_view newline_;
  Sink* const out_;
};

}  // namespace

void internal::AppendCompact(const Value& value, NonFinite non_finite, internal::Sink* out) {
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

void internal::AppendStored(const Value& value, int indent, LineEnd line_end, int level,
                            internal::Sink* out) {
  StoredWriter(indent, line_end, out).Write(value, level);
}

std::string WriteStored(const Value& value, int indent, LineEnd line_end) {
  std::string out;
  {
    // The block ends the Sink before the return; until then `out` may hold spare bytes past the
    // text.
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

// Only big integers can fail, since they are stored as text. The search stops at the first bad
// one, and empty containers pass.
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

// True when AppendString would only add quotes. Bytes from 0x80 up count as plain; UTF-8 is not
// checked here.
bool IsPlainText(std::string_view text) { return internal::FirstEscape(text) == text.size(); }

// A string comes back bare, without quotes or escapes, so the string "1" and the integer 1 give
// the same text.
std::string TextOf(const Value& value) {
  return value.is_string() ? value.as_string() : WriteCompact(value);
}

}  // namespace studio::json

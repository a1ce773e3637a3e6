// RapidJSON's SAX reader tokenizes; Builder assembles json::Value trees and
// applies the rules RapidJSON leaves to us: duplicate names, exact integers,
// the nesting limit, the accepted spellings of NaN and Infinity, lone
// surrogates, and numbers too big for RapidJSON, which a second pass takes
// around it once they have passed the number grammar.

#include "studio/json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "studio/json/number.h"
#include "studio/json/utf8.h"

#include "text_input.h"

namespace studio::json::internal {

// A surrogate code point encoded as if it were a character: ED A0..BF xx.
// RapidJSON lets a lone low-surrogate escape through that way.
bool HasEncodedSurrogate(const char* s, std::size_t n) {
  const void* p = std::memchr(s, '\xED', n);
  while (p != nullptr) {
    const std::size_t i = static_cast<const char*>(p) - s;
    if (i + 1 < n && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
    p = std::memchr(s + i + 1, '\xED', n - i - 1);
  }
  return false;
}

namespace {

// Infinity or zero, with the number's sign, for a decimal number that
// from_chars found out of range: overflow when its leading digit stands at
// a positive power of ten, underflow otherwise.
double OutOfRange(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  long long position = 0;  // power of ten of the first non-zero digit, +1
  bool seen_nonzero = false;
  long long digits_before_point = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    ++digits_before_point;
    if (text[i] != '0' && !seen_nonzero) {
      seen_nonzero = true;
      position = digits_before_point;
    }
  }
  if (seen_nonzero) position = digits_before_point - position + 1;
  if (i < text.size() && text[i] == '.') {
    long long k = 0;
    for (++i; i < text.size() && IsDigit(text[i]); ++i) {
      ++k;
      if (!seen_nonzero && text[i] != '0') {
        seen_nonzero = true;
        position = -k + 1;
      }
    }
  }
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      if (exponent < 1000000000) exponent = exponent * 10 + (text[i] - '0');
    }
    if (exp_negative) exponent = -exponent;
  }
  const double magnitude = position + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

}  // namespace

bool NumberFromText(std::string_view text, Value* out, std::string* error) {
  if (text == "NaN") {
    *out = Value(std::numeric_limits<double>::quiet_NaN());
    return true;
  }
  if (text == "Infinity" || text == "-Infinity") {
    const double inf = std::numeric_limits<double>::infinity();
    *out = Value(text[0] == '-' ? -inf : inf);
    return true;
  }
  if (text.find_first_of("NI") != std::string_view::npos) {
    *error = "invalid literal '" + std::string(text) + "'";
    return false;
  }
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i = 0;
    auto [ptr, ec] = std::from_chars(first, last, i);
    if (ec == std::errc() && ptr == last) {
      *out = Value(i);
    } else {
      *out = Value(BigInteger{std::string(text)});  // JSON has no leading zeros
    }
    return true;
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(first, last, d);
  if (ec == std::errc::result_out_of_range) {
    d = OutOfRange(text);
  } else if (ec != std::errc() || ptr != last) {
    *error = "invalid number '" + std::string(text) + "'";
    return false;
  }
  *out = Value(d);
  return true;
}

std::string ErrorAt(std::size_t offset, std::string_view what) {
  std::string message = "JSON parse error at offset ";
  message += std::to_string(offset);
  message += ": ";
  message += what;
  return message;
}

Status CheckText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    return Status::InvalidArgument(ErrorAt(0, "unexpected UTF-8 byte-order mark"));
  }
  if (const std::size_t valid = utf8::ValidPrefixLength(text); valid != text.size()) {
    return Status::InvalidArgument(ErrorAt(valid, "invalid UTF-8"));
  }
  return Status();
}

std::size_t FirstUncaughtControl(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  // The high bit of every byte above n (n < 128), exactly: no carry
  // crosses a byte.
  const auto above = [](std::uint64_t w, std::uint64_t n) {
    return (((w & ~kHighs) + kOnes * (127 - n)) | w) & kHighs;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof(word));
    if ((above(word, 0x19) & ~above(word, 0x1F)) != 0) break;
  }
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x1A && c <= 0x1F) return i;
  }
  return std::string_view::npos;
}

}  // namespace studio::json::internal

namespace studio::json {
namespace {

using internal::ErrorAt;
using internal::FirstUncaughtControl;
using internal::HasEncodedSurrogate;
using internal::IsDigit;
using internal::kPadding;
using internal::kParseFlags;
using internal::NumberFromText;

// Objects with more members than this find duplicate names by sorting
// instead of comparing each name with all before it.
constexpr std::size_t kIndexThreshold = 16;

// Number tokens that RapidJSON refuses as too big for a double. Found by a
// scan of the text, handed to RapidJSON as "0" padded with spaces, and put
// back by offset when the number arrives.
using BigNumbers = std::unordered_map<std::size_t, std::string_view>;

// Values are built bottom-up. A container's children wait on a stack until
// RapidJSON reports the container's end with their count; then they go
// into an array or object of exactly that size, so no container grows by
// reallocation. Scalars wait as plain data and strings and member names as
// views into the parse buffer, which in-situ parsing keeps valid to the
// end: each string is copied once, into its final place.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
 public:
  // `check_surrogates` is false when the text holds no backslash-u escape:
  // the UTF-8 check refuses encoded surrogates in raw bytes, so only
  // an escape can produce one.
  Builder(const char* buffer, const BigNumbers* big_numbers, bool check_surrogates)
      : buffer_(buffer), big_numbers_(big_numbers), check_surrogates_(check_surrogates) {}

  // The root, once the parse has succeeded; the buffer must still be alive.
  Value TakeRoot() { return Materialize(pending_.back()); }
  const std::string& error() const { return error_; }

  bool Null() { return Push(Pending::Kind::kNull); }
  bool Bool(bool b) {
    Pending p;
    p.kind = Pending::Kind::kBool;
    p.flag = b;
    pending_.push_back(p);
    return true;
  }

  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    std::string_view text(str, length);
    if (big_numbers_ != nullptr) {
      auto it = big_numbers_->find(static_cast<std::size_t>(str - buffer_));
      if (it != big_numbers_->end()) text = it->second;
    }
    Value v;
    if (!NumberFromText(text, &v, &error_)) return false;
    Pending p;
    if (v.kind() == Value::Kind::kInteger) {
      p.kind = Pending::Kind::kInteger;
      p.integer = v.as_integer();
    } else if (v.kind() == Value::Kind::kDouble) {
      p.kind = Pending::Kind::kDouble;
      p.number = v.as_double();
    } else {
      return PushBuilt(std::move(v));
    }
    pending_.push_back(p);
    return true;
  }

  bool String(const char* str, rapidjson::SizeType length, bool) {
    if (check_surrogates_ && HasEncodedSurrogate(str, length))
      return Fail("lone surrogate in string");
    Pending p;
    p.kind = Pending::Kind::kString;
    p.size = length;
    p.text = str;
    pending_.push_back(p);
    return true;
  }

  bool Key(const char* str, rapidjson::SizeType length, bool) {
    if (check_surrogates_ && HasEncodedSurrogate(str, length))
      return Fail("lone surrogate in member name");
    keys_.emplace_back(str, length);
    return true;
  }

  bool StartObject() { return Open(); }
  bool StartArray() { return Open(); }

  bool EndArray(rapidjson::SizeType count) {
    const Pending* children = pending_.data() + (pending_.size() - count);
    Array array;
    array.reserve(count);
    for (std::size_t i = 0; i < count; ++i) array.push_back(Materialize(children[i]));
    pending_.resize(pending_.size() - count);
    return Close(Value(std::move(array)));
  }

  bool EndObject(rapidjson::SizeType count) {
    const Pending* children = pending_.data() + (pending_.size() - count);
    const std::string_view* names = keys_.data() + (keys_.size() - count);
    Object object = count < kIndexThreshold ? SmallObject(names, children, count)
                                            : LargeObject(names, children, count);
    pending_.resize(pending_.size() - count);
    keys_.resize(keys_.size() - count);
    return Close(Value(std::move(object)));
  }

 private:
  // A finished value whose container is still open. Containers and big
  // integers are built already and wait in `built_`.
  struct Pending {
    enum class Kind : std::uint8_t { kNull, kBool, kInteger, kDouble, kString, kBuilt };
    Kind kind = Kind::kNull;
    bool flag = false;       // kBool
    std::uint32_t size = 0;  // kString
    union {
      std::int64_t integer = 0;  // kInteger
      double number;             // kDouble
      const char* text;          // kString
      std::size_t index;         // kBuilt: position in built_
    };
  };

  bool Fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  bool Push(Pending::Kind kind) {
    Pending p;
    p.kind = kind;
    pending_.push_back(p);
    return true;
  }

  bool PushBuilt(Value v) {
    Pending p;
    p.kind = Pending::Kind::kBuilt;
    p.index = built_.size();
    built_.push_back(std::move(v));
    pending_.push_back(p);
    return true;
  }

  bool Open() {
    if (open_.size() >= static_cast<std::size_t>(kMaxDepth)) {
      return Fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    }
    open_.push_back(built_.size());
    return true;
  }

  // Ends the innermost container: its children have moved into `done`, so
  // the built values they took are dropped.
  bool Close(Value done) {
    built_.resize(open_.back());
    open_.pop_back();
    return PushBuilt(std::move(done));
  }

  Value Materialize(const Pending& p) {
    switch (p.kind) {
      case Pending::Kind::kNull:
        return Value();
      case Pending::Kind::kBool:
        return Value(p.flag);
      case Pending::Kind::kInteger:
        return Value(p.integer);
      case Pending::Kind::kDouble:
        return Value(p.number);
      case Pending::Kind::kString:
        return Value(std::string(p.text, p.size));
      case Pending::Kind::kBuilt:
        break;
    }
    return std::move(built_[p.index]);
  }

  // Few members: a linear search finds an earlier member of the same name,
  // whose place the later value takes.
  Object SmallObject(const std::string_view* names, const Pending* children, std::size_t count) {
    Object object;
    object.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (Value* earlier = object.find(names[i])) {
        *earlier = Materialize(children[i]);
      } else {
        object.append(std::string(names[i]), Materialize(children[i]));
      }
    }
    return object;
  }

  // Many members: a name index keeps the duplicate check linear.
  // Large objects find their duplicate names by sorting rather than by
  // hashing: one small allocation, and no per-member node.
  Object LargeObject(const std::string_view* names, const Pending* children, std::size_t count) {
    std::vector<std::uint32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
    // By name, and by position among equal names.
    std::sort(order.begin(), order.end(), [names](std::uint32_t a, std::uint32_t b) {
      const int c = names[a].compare(names[b]);
      return c < 0 || (c == 0 && a < b);
    });
    // source[i] is the member whose value stands at position i: for the first
    // of each name the last of that name, and kDropped for the others.
    constexpr std::uint32_t kDropped = ~std::uint32_t{0};
    std::vector<std::uint32_t> source(count, kDropped);
    for (std::size_t run = 0; run < count;) {
      std::size_t end = run + 1;
      while (end < count && names[order[end]] == names[order[run]]) ++end;
      source[order[run]] = order[end - 1];
      run = end;
    }
    Object object;
    object.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      if (source[i] != kDropped)
        object.append(std::string(names[i]), Materialize(children[source[i]]));
    }
    return object;
  }

  const char* buffer_;
  const BigNumbers* big_numbers_;
  const bool check_surrogates_;
  std::vector<Pending> pending_;        // children of the open containers
  std::vector<std::string_view> keys_;  // names of the members among them
  std::vector<Value> built_;            // built containers and big integers
  std::vector<std::size_t> open_;       // size of built_ when each open container began
  std::string error_;
};

bool IsNumberChar(char c) {
  return IsDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a valid number token is one that RapidJSON may refuse as too big
// for a double: more than 300 integer digits, or a positive exponent of
// three digits or more.
bool MayBeTooBig(std::string_view token) {
  std::size_t i = token[0] == '-' ? 1 : 0;
  const std::size_t int_start = i;
  while (i < token.size() && IsDigit(token[i])) ++i;
  if (i - int_start > 300) return true;
  const std::size_t e = token.find_first_of("eE", i);
  if (e == std::string_view::npos || token[e + 1] == '-') return false;
  const std::size_t first = token.find_first_not_of("+0", e + 1);
  return first != std::string_view::npos && token.size() - first >= 3;
}

// Finds the number tokens outside strings that RapidJSON may refuse as too
// big. A token is a longest run of number characters; one that breaks the
// number grammar is left in place, for RapidJSON to refuse as it would
// anywhere else.
BigNumbers FindBigNumbers(std::string_view text) {
  BigNumbers found;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    if (!IsNumberChar(c)) continue;
    std::size_t end = i + 1;
    while (end < text.size() && IsNumberChar(text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    if (IsNumberToken(token) && MayBeTooBig(token)) found.emplace(i, token);
    i = end - 1;
  }
  return found;
}

// One pass of RapidJSON over a private copy of `text`.
Result<Value> ParseOnce(std::string_view text, const BigNumbers* big_numbers,
                        rapidjson::ParseErrorCode* code) {
  // RapidJSON's SSE2 scans of white space and strings read whole aligned
  // blocks of 16 bytes: padding keeps those reads inside the buffer.
  std::string buffer;
  buffer.reserve(text.size() + kPadding);
  buffer.append(text);
  buffer.append(kPadding, '\0');
  if (big_numbers != nullptr) {
    for (const auto& [offset, token] : *big_numbers) {
      buffer.replace(offset, token.size(), token.size(), ' ');
      buffer[offset] = '0';
    }
  }
  Builder builder(buffer.data(), big_numbers, text.find("\\u") != std::string_view::npos);
  rapidjson::InsituStringStream stream(buffer.data());
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kParseFlags>(stream, builder);
  *code = result.Code();
  if (result.IsError()) {
    if (result.Code() == rapidjson::kParseErrorTermination && !builder.error().empty()) {
      return Status::InvalidArgument(ErrorAt(result.Offset(), builder.error()));
    }
    // Every valid token that could be too big is out of RapidJSON's way by
    // now: this one starts as a number too big for a double and then breaks
    // the grammar (a point or exponent without digits, a second one).
    if (big_numbers != nullptr && result.Code() == rapidjson::kParseErrorNumberTooBig) {
      return Status::InvalidArgument(ErrorAt(result.Offset(), "invalid number"));
    }
    return Status::InvalidArgument(
        ErrorAt(result.Offset(), rapidjson::GetParseError_En(result.Code())));
  }
  // RapidJSON stops at a NUL byte as if the text ended there.
  if (stream.Tell() != text.size()) {
    return Status::InvalidArgument(ErrorAt(stream.Tell(), "unexpected data after the value"));
  }
  if (const std::size_t control = FirstUncaughtControl(text); control != std::string_view::npos) {
    return Status::InvalidArgument(ErrorAt(control, "Invalid escape character in string."));
  }
  return builder.TakeRoot();
}

}  // namespace

int NestingDepth(const Value& value) {
  int deepest = 0;
  if (value.is_array()) {
    for (const Value& element : value.as_array())
      deepest = std::max(deepest, NestingDepth(element));
  } else if (value.is_object()) {
    for (const Member& m : value.as_object()) deepest = std::max(deepest, NestingDepth(m.value));
  } else {
    return 0;
  }
  return deepest + 1;
}

Result<Value> Parse(std::string_view text) {
  if (Status checked = internal::CheckText(text); !checked.ok()) return checked;
  rapidjson::ParseErrorCode code = rapidjson::kParseErrorNone;
  Result<Value> result = ParseOnce(text, nullptr, &code);
  if (result.ok() || code != rapidjson::kParseErrorNumberTooBig) return result;
  const BigNumbers big_numbers = FindBigNumbers(text);
  return ParseOnce(text, &big_numbers, &code);
}

}  // namespace studio::json

// JSON value equality.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "studio/json/value.h"

namespace studio::json {
namespace {

// The exact decimal text of an integral double of any magnitude.
std::string IntegralDoubleToDecimal(double d) {
  // d = mantissa * 2^exponent with a 53-bit integer mantissa.
  int exponent = 0;
  // For a nonzero d the fraction lies in [0.5, 1), so scaling it by 2^53 gives a whole number with
  // no rounding.
  const double fraction = std::frexp(std::fabs(d), &exponent);
  auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  exponent -= 53;
  // Removes the factors of two that the scaling put in. For 6.0 the fraction is 0.75 and the
  // exponent 3, then -50; fifty halvings leave mantissa 6 and exponent 0. An integral d always
  // gets to 0 this way, so no fraction is lost.
  while (exponent < 0 && mantissa % 2 == 0) {
    mantissa /= 2;
    ++exponent;
  }
  // Little-endian limbs of base 10^9.
  std::vector<std::uint32_t> limbs;
  while (mantissa > 0) {
    limbs.push_back(static_cast<std::uint32_t>(mantissa % 1000000000));
    mantissa /= 1000000000;
  }
  // Multiplies by 2^exponent through repeated doubling. A limb of 600000000 becomes 200000000 with
  // a carry of 1 into the next limb.
  for (int i = 0; i < exponent; ++i) {
    std::uint32_t carry = 0;
    for (std::uint32_t& limb : limbs) {
      const std::uint64_t v = std::uint64_t{limb} * 2 + carry;
      limb = static_cast<std::uint32_t>(v % 1000000000);
      carry = static_cast<std::uint32_t>(v / 1000000000);
    }
    if (carry) limbs.push_back(carry);
  }
  std::string out = d < 0 ? "-" : "";
  // Only zero leaves no limbs.
  if (limbs.empty()) return "0";
  out += std::to_string(limbs.back());
  for (std::size_t i = limbs.size() - 1; i-- > 0;) {
    std::string part = std::to_string(limbs[i]);
    // Every limb but the top one stands for nine digits, so its leading zeros count: limbs 5 and 1
    // give 1000000005, not 15.
    out.append(9 - part.size(), '0');
    out += part;
  }
  return out;
}

bool IntegerEqualsDouble(std::int64_t i, double d) {
  // [-2^63, 2^63) is exactly representable at both ends.
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return false;
  if (std::trunc(d) != d) return false;
  // The range check has to come first, as casting a double outside the range is undefined.
  // Comparing as integers stays exact: 2^53 + 1 differs from 9007199254740992.0, although it would
  // round to it as a double.
  return static_cast<std::int64_t>(d) == i;
}

bool BigIntegerEqualsDouble(const std::string& digits, double d) {
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  if (std::fabs(d) < 9223372036854775808.0) return false;  // big integers never fit
  // Compares character by character, so `digits` matches only as plain decimal without leading
  // zeros.
  return IntegralDoubleToDecimal(d) == digits;
}

// Booleans take part in numeric comparison as 1 and 0.
bool IsNumeric(const Value& v) { return v.is_number() || v.is_bool(); }

bool NumbersEqual(const Value& a, const Value& b) {
  using Kind = Value::Kind;
  // Only for values that pass is_int below; any other kind would reach as_integer().
  auto int_of = [](const Value& v) -> std::int64_t {
    return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_integer();
  };
  auto is_int = [](const Value& v) { return v.is_bool() || v.kind() == Kind::kInteger; };
  if (is_int(a) && is_int(b)) return int_of(a) == int_of(b);
  if (is_int(a) && b.kind() == Kind::kDouble) return IntegerEqualsDouble(int_of(a), b.as_double());
  if (a.kind() == Kind::kDouble && is_int(b)) return IntegerEqualsDouble(int_of(b), a.as_double());
  // NaN equals nothing, itself included, so a container holding a NaN is unequal even to its own
  // copy.
  if (a.kind() == Kind::kDouble && b.kind() == Kind::kDouble) return a.as_double() == b.as_double();
  if (a.kind() == Kind::kBigInteger && b.kind() == Kind::kBigInteger) {
    return a.as_big_integer() == b.as_big_integer();
  }
  if (a.kind() == Kind::kBigInteger && b.kind() == Kind::kDouble) {
    return BigIntegerEqualsDouble(a.as_big_integer(), b.as_double());
  }
  if (a.kind() == Kind::kDouble && b.kind() == Kind::kBigInteger) {
    return BigIntegerEqualsDouble(b.as_big_integer(), a.as_double());
  }
  return false;  // a big integer against a 64-bit integer or a boolean
}

// Members are looked up by name, so their order plays no part. The size check is what notices
// members that only `b` has.
bool ObjectsEqual(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (const Member& m : a) {
    const Value* other = b.find(m.name);
    if (other == nullptr || !(m.value == *other)) return false;
  }
  return true;
}

}  // namespace

bool operator==(const Value& a, const Value& b) {
  // Runs before the kinds are compared, because numbers match across kinds: 1, 1.0 and true are
  // all equal. A number against a string or null ends here as false.
  if (IsNumeric(a) || IsNumeric(b)) {
    return IsNumeric(a) && IsNumeric(b) && NumbersEqual(a, b);
  }
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Value::Kind::kNull:
      return true;
    case Value::Kind::kString:
      return a.as_string() == b.as_string();
    case Value::Kind::kArray: {
      const Array& x = a.as_array();
      const Array& y = b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Elements go through this same operator, so [1] equals [true], and the recursion goes as
        // deep as the nesting.
        if (!(x[i] == y[i])) return false;
      }
      return true;
    }
    case Value::Kind::kObject:
      return ObjectsEqual(a.as_object(), b.as_object());
    default:
      return false;
  }
}

}  // namespace studio::json

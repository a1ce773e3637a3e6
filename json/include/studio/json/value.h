// JSON value model shared by the module and its host.
//
// A Value is null, a boolean, a number, a UTF-8 string, an array or an
// object. Integers keep their exact value whatever their size: those that fit
// in 64 bits are held as int64_t, larger ones as canonical decimal text.
// Objects keep their members in insertion order and look them up by name.
//
// Equality (operator==) is JSON value equality: strings compare code point
// for code point, numbers by numeric value (1 == 1.0, and true/false count as
// 1/0), null equals only null, arrays element by element in order, objects by
// member names and values in any member order. NaN equals nothing.

#ifndef STUDIO_JSON_VALUE_H_
#define STUDIO_JSON_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace studio::json {

class Value;
struct Member;

using Array = std::vector<Value>;

// Object members in insertion order. Names are unique as long as members are
// added with set(); append() is for callers that already know the name is new.
class Object {
 public:
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;

  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // Replaces the value of an existing member in place, else appends.
  void set(std::string name, Value value);
  // Appends without looking for an existing member of that name.
  void append(std::string name, Value value);

  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

 private:
  std::vector<Member> members_;
};

// Magnitude at or beyond 2^63: kept as canonical decimal text ("-" for
// negative numbers, no leading zeros).
struct BigInteger {
  std::string digits;
};

class Value {
 public:
  enum class Kind {
    kNull,
    kBool,
    kInteger,     // fits in int64_t
    kBigInteger,  // does not fit in int64_t
    kDouble,
    kString,
    kArray,
    kObject
  };

  // Defined below, once Member is complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(std::int64_t i);
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);
  Value(BigInteger b);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_number() const {
    Kind k = kind();
    return k == Kind::kInteger || k == Kind::kBigInteger || k == Kind::kDouble;
  }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  // Accessors; the kind must match.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(v_); }
  const std::string& as_big_integer() const { return std::get<BigInteger>(v_).digits; }
  double as_double() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member of an object by name; nullptr when this is no object or the
  // member is missing.
  const Value* find(std::string_view name) const {
    return is_object() ? as_object().find(name) : nullptr;
  }

 private:
  std::variant<std::monostate, bool, std::int64_t, BigInteger, double, std::string, Array, Object>
      v_;
};

struct Member {
  std::string name;
  Value value;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
inline Value::Value(int i) : v_(static_cast<std::int64_t>(i)) {}
inline Value::Value(std::int64_t i) : v_(i) {}
inline Value::Value(double d) : v_(d) {}
inline Value::Value(std::string s) : v_(std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::string(s)) {}
inline Value::Value(const char* s) : v_(std::string(s)) {}
inline Value::Value(Array a) : v_(std::move(a)) {}
inline Value::Value(Object o) : v_(std::move(o)) {}
inline Value::Value(BigInteger b) : v_(std::move(b)) {}

bool operator==(const Value& a, const Value& b);
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }

// --- Object, defined here because Member must be complete. ---

inline const Value* Object::find(std::string_view name) const {
  for (const Member& m : members_) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

inline Value* Object::find(std::string_view name) {
  for (Member& m : members_) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

inline void Object::set(std::string name, Value value) {
  if (Value* existing = find(name)) {
    *existing = std::move(value);
  } else {
    members_.push_back(Member{std::move(name), std::move(value)});
  }
}

inline void Object::append(std::string name, Value value) {
  members_.push_back(Member{std::move(name), std::move(value)});
}

inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }
inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }

}  // namespace studio::json

#endif  // STUDIO_JSON_VALUE_H_

#pragma once
// The configuration file's own JSON: standard JSON plus NaN, Infinity and -Infinity;
// integers of any size kept exactly; a repeated name replaces the earlier value in its
// place; "\udc80".."\udcff" stand for raw bytes that are not UTF-8. Output is ASCII only.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace store::json {

class Value;

// A number as read: integers keep their digits exactly, everything else is a double.
struct Number {
  bool integer = false;
  std::string digits;  // canonical integer text when `integer`
  double real = 0.0;   // the value when not `integer`

  static Number from_integer(long long value);
  static Number from_real(double value);
  bool operator==(const Number& other) const;
};

// Members in order, each name once; a name is found by a scan, as objects are small. Iteration
// may change values, never names.
class Object : private std::vector<std::pair<std::string, Value>> {
 public:
  using Member = std::pair<std::string, Value>;
  using vector::begin;
  using vector::empty;
  using vector::end;
  using vector::size;

  Object() = default;
  // From members whose names are all different.
  explicit Object(std::vector<Member> members) : vector(std::move(members)) {}

  const Value* find(std::string_view name) const;
  Value* find(std::string_view name);
  // Replaces the value in place when the name exists, else appends.
  void set(std::string name, Value value);
  void erase(std::string_view name);
  // Equal when they hold the same members in the same order.
  bool operator==(const Object& other) const = default;
};

using Array = std::vector<Value>;

class Value {
 public:
  enum class Type { null, boolean, number, string, array, object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(Number n) : data_(std::move(n)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::null; }
  bool is_bool() const { return type() == Type::boolean; }
  bool is_number() const { return type() == Type::number; }
  bool is_string() const { return type() == Type::string; }
  bool is_array() const { return type() == Type::array; }
  bool is_object() const { return type() == Type::object; }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // False for null, false, zero, "", [] and {}; true for everything else.
  bool truthy() const;

  bool operator==(const Value& other) const { return data_ == other.data_; }

 private:
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

const char* type_name(Value::Type type);

// Objects and arrays nested deeper than this are refused: indentation grows with depth, so a
// small file nested deep would be written back enormous.
inline constexpr int MAX_DEPTH = 64;

// Parses a whole document. A failure says what is wrong, with line and column; nesting past
// MAX_DEPTH fails with the kind `beyond_limit`. The text must be valid UTF-8.
common::Result<Value> parse(std::string_view text);

// The written form: two-space indentation, one member or element per line, ASCII only,
// no line feed after the last bracket.
std::string write(const Value& value);

}  // namespace store::json

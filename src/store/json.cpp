#include "store/json.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "common/text.h"

namespace store::json {

Number Number::from_integer(long long value) {
  return {true, std::to_string(value)};
}

Number Number::from_real(double value) {
  return {false, {}, value};
}

bool Number::operator==(const Number& other) const {
  if (integer != other.integer) return false;
  if (integer) return digits == other.digits;
  if (std::isnan(real) && std::isnan(other.real)) return true;
  return real == other.real && std::signbit(real) == std::signbit(other.real);
}

const Value* Object::find(std::string_view name) const {
  const auto found = std::ranges::find(*this, name, &Member::first);
  return found == end() ? nullptr : &found->second;
}

Value* Object::find(std::string_view name) {
  return const_cast<Value*>(std::as_const(*this).find(name));
}

void Object::set(std::string name, Value value) {
  if (Value* found = find(name)) {
    *found = std::move(value);
  } else {
    emplace_back(std::move(name), std::move(value));
  }
}

void Object::erase(std::string_view name) {
  // Found before anything moves: `name` may view the member's own name.
  if (const auto found = std::ranges::find(*this, name, &Member::first); found != end()) {
    vector::erase(found);
  }
}

bool Value::truthy() const {
  if (is_bool()) return as_bool();
  if (is_number()) return as_number().integer ? as_number().digits != "0" : as_number().real != 0.0;
  if (is_string()) return !as_string().empty();
  if (is_array()) return !as_array().empty();
  return is_object() && !as_object().empty();
}

const char* type_name(Value::Type type) {
  static constexpr const char* NAMES[] = {"null",     "true or false", "a number",
                                          "a string", "an array",      "an object"};
  return NAMES[static_cast<int>(type)];
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

double parse_real(const std::string& text) {
  // strtod follows LC_NUMERIC, which the user's locale may set to a decimal comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// The escapes of one letter, and the bytes they stand for in the same places.
constexpr std::string_view ESCAPE_LETTERS = "\"\\/bfnrt";
constexpr std::string_view ESCAPED_BYTES = "\"\\/\b\f\n\r\t";

// A lone surrogate that is not an escaped byte is kept in the generalised UTF-8 form,
// so nothing read is dropped.
void append_code(std::string& out, char32_t code) {
  if (code >= 0xDC80 && code <= 0xDCFF) {
    out += static_cast<char>(code - 0xDC00);
  } else {
    common::append_utf8(out, code);
  }
}

// Thrown by the parser at the first thing wrong, and caught where it started: every step
// below may simply stop.
struct Stop {
  common::Error error;
};

// Reads one document from the front.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  common::Result<Value> document() {
    try {
      Value document = value();
      skip_space();
      if (!at_end()) fail("unexpected text after the end of the JSON value");
      return document;
    } catch (const Stop& stop) {
      // Outside strings only ASCII reads, so the reading stops at the first byte that is not
      // UTF-8 if not before: a failed read is the one time the whole text needs the check.
      if (const std::size_t bad = common::invalid_utf8_at(text_); bad != std::string_view::npos) {
        return common::Error{common::Failure::failed,
                             "not valid UTF-8 text (byte " + std::to_string(bad) + ")"};
      }
      return stop.error;
    }
  }

 private:
  // Stops the reading with `what`, and where it happened as a line and a column.
  [[noreturn]] void fail(const std::string& what,
                         common::Failure kind = common::Failure::failed) const {
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    throw Stop{
        {kind, what + " at line " + std::to_string(line) + " column " + std::to_string(column)}};
  }

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  void skip_space() {
    while (!at_end()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  bool consume_word(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // Steps past `c`, which must come next.
  void expect(char c, const char* what) {
    if (peek() != c) fail(what);
    ++pos_;
  }

  Value value() {
    skip_space();
    if (at_end()) fail("expected a value but the text ends");
    const char c = peek();
    if (c == '{') return object();
    if (c == '[') return array();
    if (c == '"') return read_string();
    static const std::pair<std::string_view, Value> WORDS[] = {
        {"true", true},
        {"false", false},
        {"null", nullptr},
        {"NaN", Number::from_real(std::nan(""))},
        {"Infinity", Number::from_real(HUGE_VAL)},
        {"-Infinity", Number::from_real(-HUGE_VAL)},
    };
    for (const auto& [word, meaning] : WORDS) {
      if (consume_word(word)) return meaning;
    }
    if (c == '-' || (c >= '0' && c <= '9')) return parse_number();
    fail("expected a value");
  }

  // The entries of an object or an array from its opening bracket, each read by `entry`, up to
  // the bracket `close`.
  template <class ReadEntry>
  void entries(char close, ReadEntry entry) {
    if (depth_ >= MAX_DEPTH) {
      fail("nested deeper than " + std::to_string(MAX_DEPTH) + " levels",
           common::Failure::beyond_limit);
    }
    ++pos_;
    ++depth_;
    for (bool first = true;; first = false) {
      skip_space();
      if (peek() == close) break;
      if (!first) expect(',', close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
      entry();
    }
    ++pos_;
    --depth_;
  }

  Value array() {
    Array array;
    entries(']', [&] { array.push_back(value()); });
    return array;
  }

  Value object() {
    std::vector<Object::Member> members;
    // Where each name is: a repeated name takes the later value in the earlier place.
    std::unordered_map<std::string, std::size_t> places;
    entries('}', [&] {
      skip_space();
      if (peek() != '"') fail("expected a member name in double quotes");
      std::string name = read_string();
      skip_space();
      expect(':', "expected ':'");
      Value member = value();
      const auto [at, added] = places.try_emplace(name, members.size());
      if (added) {
        members.emplace_back(std::move(name), std::move(member));
      } else {
        members[at->second].second = std::move(member);
      }
    });
    return Object(std::move(members));
  }

  Value parse_number() {
    const std::size_t start = pos_;
    // Past a run of digits, of which there must be one.
    const auto digits = [this](const char* missing) {
      const std::size_t from = pos_;
      while (peek() >= '0' && peek() <= '9') ++pos_;
      if (pos_ == from) fail(missing);
    };
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else {
      digits("expected a digit");
    }
    bool integer = true;
    if (peek() == '.') {
      ++pos_;
      integer = false;
      digits("expected a digit after the decimal point");
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      integer = false;
      if (peek() == '+' || peek() == '-') ++pos_;
      digits("expected a digit in the exponent");
    }
    const std::string text(text_.substr(start, pos_ - start));
    if (!integer) return Value(Number::from_real(parse_real(text)));
    return Value(Number{true, text == "-0" ? "0" : text});
  }

  char32_t parse_hex4() {
    const std::string_view digits = text_.substr(pos_, 4);
    unsigned value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (digits.size() < 4 || error != std::errc() || end != digits.data() + 4)
      fail("expected four hexadecimal digits after \\u");
    pos_ += 4;
    return value;
  }

  // The string that starts at the quote here, its escapes decoded.
  std::string read_string() {
    std::string out;
    ++pos_;  // opening quote
    while (true) {
      const std::size_t run_start = pos_;
      while (!at_end()) {
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c < 0x80) {
          ++pos_;
          continue;
        }
        // The text's one check for UTF-8, made where strings are read: nothing else may
        // hold a byte past ASCII.
        const common::Char decoded = common::decode_at(text_, pos_);
        if (decoded.raw) fail("not valid UTF-8 text");
        pos_ += decoded.size;
      }
      out.append(text_.substr(run_start, pos_ - run_start));
      if (at_end()) fail("unterminated string");
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c != '\\') fail("control character in a string");
      ++pos_;
      if (at_end()) fail("unterminated string");
      const char esc = text_[pos_++];
      if (const std::size_t at = ESCAPE_LETTERS.find(esc); at != std::string_view::npos) {
        out += ESCAPED_BYTES[at];
        continue;
      }
      if (esc != 'u') {
        --pos_;
        fail("invalid escape in a string");
      }
      char32_t code = parse_hex4();
      if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
        const std::size_t save = pos_;
        pos_ += 2;
        const char32_t low = parse_hex4();
        if (low >= 0xDC00 && low <= 0xDFFF) {
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else {
          pos_ = save;
        }
      }
      append_code(out, code);
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;  // containers open
};

}  // namespace

common::Result<Value> parse(std::string_view text) {
  return Parser(text).document();
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

bool plain_ascii(unsigned char c) {
  return c >= 32 && c <= 126 && c != '"' && c != '\\';
}

void write_string(std::string& out, std::string_view text) {
  out += '"';
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t run = pos;
    while (run < text.size() && plain_ascii(static_cast<unsigned char>(text[run]))) ++run;
    if (run > pos) {
      out.append(text.substr(pos, run - pos));
      pos = run;
      continue;
    }
    const common::Char c = common::decode_at(text, pos);
    pos += c.size;
    if (c.raw) {
      common::append_hex(out, "\\u", 0xDC00 + c.code, 4);
      continue;
    }
    // ASCII reaches here only for an escape ("/" never does).
    const std::size_t at =
        c.code < 0x80 ? ESCAPED_BYTES.find(static_cast<char>(c.code)) : std::string_view::npos;
    if (at != std::string_view::npos) {
      out += '\\';
      out += ESCAPE_LETTERS[at];
    } else if (c.code > 0xFFFF) {
      const char32_t v = c.code - 0x10000;
      common::append_hex(out, "\\u", 0xD800 + (v >> 10), 4);
      common::append_hex(out, "\\u", 0xDC00 + (v & 0x3FF), 4);
    } else {
      common::append_hex(out, "\\u", c.code, 4);
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double, laid out as 1.5, 1e+16, 1e-05:
// plain from 1e-04 up to below 1e+16, with a point always, else with an exponent.
void write_real(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char buffer[64];
  const auto shortest = [&](std::chars_format format) {
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return std::string_view(buffer, static_cast<std::size_t>(written.ptr - buffer));
  };
  std::string_view text = shortest(std::chars_format::scientific);
  const std::size_t e = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  if (exponent >= -4 && exponent < 16) text = shortest(std::chars_format::fixed);
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// The entries one to a line, each written by `entry` after its indentation; "[]" or "{}" when
// there are none.
template <class Entries, class WriteEntry>
void write_container(std::string& out, const Entries& entries, const char* brackets, int indent,
                     WriteEntry entry) {
  out += brackets[0];
  bool first = true;
  for (const auto& item : entries) {
    out += first ? "\n" : ",\n";
    first = false;
    out.append(static_cast<std::size_t>(indent + 1) * 2, ' ');
    entry(item);
  }
  if (!first) {
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * 2, ' ');
  }
  out += brackets[1];
}

void write_value(std::string& out, const Value& value, int indent) {
  switch (value.type()) {
    case Value::Type::null:
      out += "null";
      return;
    case Value::Type::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Value::Type::number:
      if (value.as_number().integer) {
        out += value.as_number().digits;
      } else {
        write_real(out, value.as_number().real);
      }
      return;
    case Value::Type::string:
      write_string(out, value.as_string());
      return;
    case Value::Type::array:
      write_container(out, value.as_array(), "[]", indent,
                      [&](const Value& item) { write_value(out, item, indent + 1); });
      return;
    case Value::Type::object:
      write_container(out, value.as_object(), "{}", indent, [&](const Object::Member& member) {
        write_string(out, member.first);
        out += ": ";
        write_value(out, member.second, indent + 1);
      });
      return;
  }
}

}  // namespace

std::string write(const Value& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

}  // namespace store::json

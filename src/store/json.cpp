#include "store/json.h"

#include <locale.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "common/text.h"

namespace store::json {

Number Number::from_integer(long long value) {
  Number n;
  n.integer = true;
  n.digits = std::to_string(value);
  return n;
}

Number Number::from_real(double value) {
  Number n;
  n.real = value;
  return n;
}

bool Number::is_zero() const {
  return integer ? digits == "0" : real == 0.0;
}

bool Number::operator==(const Number& other) const {
  if (integer != other.integer) return false;
  if (integer) return digits == other.digits;
  if (std::isnan(real) && std::isnan(other.real)) return true;
  return real == other.real && std::signbit(real) == std::signbit(other.real);
}

std::string_view Object::NameAt::operator()(std::size_t position) const {
  return (*members)[position].first;
}

Object::NameAt Object::name_at() const {
  return {&members_};
}

const Value* Object::find(std::string_view name) const {
  const std::size_t position = index_.find(name, name_at());
  return position == common::NameIndex::npos ? nullptr : &members_[position].second;
}

Value* Object::find(std::string_view name) {
  const std::size_t position = index_.find(name, name_at());
  return position == common::NameIndex::npos ? nullptr : &members_[position].second;
}

void Object::set(std::string name, Value value) {
  const auto [position, added] = index_.insert(name, members_.size(), name_at());
  if (added) {
    members_.emplace_back(std::move(name), std::move(value));
  } else {
    members_[position].second = std::move(value);
  }
}

void Object::erase(std::string_view name) {
  const std::size_t position = index_.find(name, name_at());
  if (position == common::NameIndex::npos) return;
  members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(position));
  index_.rebuild(members_.size(), name_at());
}

bool Object::operator==(const Object& other) const {
  return members_ == other.members_;
}

bool Value::truthy() const {
  switch (type()) {
    case Type::null:
      return false;
    case Type::boolean:
      return as_bool();
    case Type::number:
      return !as_number().is_zero();
    case Type::string:
      return !as_string().empty();
    case Type::array:
      return !as_array().empty();
    case Type::object:
      return !as_object().empty();
  }
  return true;
}

const char* type_name(Value::Type type) {
  switch (type) {
    case Value::Type::null:
      return "null";
    case Value::Type::boolean:
      return "true or false";
    case Value::Type::number:
      return "a number";
    case Value::Type::string:
      return "a string";
    case Value::Type::array:
      return "an array";
    case Value::Type::object:
      return "an object";
  }
  return "a value";
}

// ---------------------------------------------------------------------------------------
// Reading

namespace {

struct ParseError {
  std::string message;  // what is wrong, with line and column
  common::Failure kind = common::Failure::failed;
};

// Eight bytes at a time: paths are long runs of plain ASCII, and this keeps loading a large
// configuration well ahead of a byte-by-byte loop.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

std::uint64_t load_word(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

bool has_byte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kOnes * byte);
  return ((x - kOnes) & ~x & kHighs) != 0;
}

// Whether any byte is below 0x20 or at or above 0x80.
bool has_special(std::uint64_t word) {
  return (((word - kOnes * 0x20) | word) & kHighs) != 0;
}

// Skips plain string bytes (no quote, backslash, control or non-ASCII byte) from `pos`.
// Sixteen bytes at a time where the processor has SSE2 (every x86-64 has): it stops on the
// quote, backslash or control byte itself, and bytes beyond ASCII count as plain.
std::size_t skip_plain(std::string_view text, std::size_t pos) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  const __m128i zero = _mm_setzero_si128();
  while (pos + 16 <= text.size()) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_subs_epu8(bytes, last_control), zero));
    const int mask = _mm_movemask_epi8(stops);
    if (mask != 0)
      return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    pos += 16;
  }
#endif
  while (pos + 8 <= text.size()) {
    const std::uint64_t word = load_word(text.data() + pos);
    if (has_byte(word, '"') || has_byte(word, '\\') || has_special(word)) break;
    pos += 8;
  }
  return pos;
}

double parse_real(const std::string& text) {
  // strtod follows LC_NUMERIC, which the user's locale may set to a decimal comma.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}
}  // namespace

class Parser {
 public:
  Parser(std::string_view text, ParseError& error) : text_(text), error_(error) {}
  Parser(std::string_view text, ParseError& error, std::string_view sink_name, ListSink& sink)
      : text_(text), error_(error), sink_name_(sink_name), sink_(&sink) {}

  Value document() {
    skip_space();
    Value value = parse_value(0);
    if (failed_) return {};
    skip_space();
    if (pos_ != text_.size()) {
      fail("unexpected text after the end of the JSON value");
      return {};
    }
    return value;
  }

 private:
  void fail(const std::string& what, common::Failure kind = common::Failure::failed) {
    if (failed_) return;
    failed_ = true;
    error_.kind = kind;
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
    error_.message =
        what + " at line " + std::to_string(line) + " column " + std::to_string(column);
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

  // Whether an object or array at `depth` (0 for the top) may open.
  bool may_nest(int depth) {
    if (depth < MAX_DEPTH) return true;
    fail("nested deeper than " + std::to_string(MAX_DEPTH) + " levels",
         common::Failure::beyond_limit);
    return false;
  }

  Value parse_value(int depth) {
    if (at_end()) {
      fail("expected a value but the text ends");
      return {};
    }
    switch (peek()) {
      case '{':
        return parse_object(depth);
      case '[':
        return parse_array(depth);
      case '"': {
        std::string s;
        if (!parse_string(s)) return {};
        return Value(std::move(s));
      }
      case 't':
        if (consume_word("true")) return Value(true);
        break;
      case 'f':
        if (consume_word("false")) return Value(false);
        break;
      case 'n':
        if (consume_word("null")) return Value(nullptr);
        break;
      case 'N':
        if (consume_word("NaN")) return Value(Number::from_real(std::nan("")));
        break;
      case 'I':
        if (consume_word("Infinity")) return Value(Number::from_real(HUGE_VAL));
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number();
    }
    fail("expected a value");
    return {};
  }

  Value parse_number() {
    const std::size_t start = pos_;
    if (consume_word("-Infinity")) return Value(Number::from_real(-HUGE_VAL));
    if (peek() == '-') ++pos_;
    if (peek() == '0') {
      ++pos_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++pos_;
    } else {
      fail("expected a digit");
      return {};
    }
    bool integer = true;
    if (peek() == '.') {
      ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) {
        fail("expected a digit after the decimal point");
        return {};
      }
      while (peek() >= '0' && peek() <= '9') ++pos_;
      integer = false;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++pos_;
      if (peek() == '+' || peek() == '-') ++pos_;
      if (!(peek() >= '0' && peek() <= '9')) {
        fail("expected a digit in the exponent");
        return {};
      }
      while (peek() >= '0' && peek() <= '9') ++pos_;
      integer = false;
    }
    const std::string text(text_.substr(start, pos_ - start));
    if (!integer) return Value(Number::from_real(parse_real(text)));
    Number n;
    n.integer = true;
    n.digits = text == "-0" ? "0" : text;
    return Value(std::move(n));
  }

  bool parse_hex4(char32_t& out) {
    if (pos_ + 4 > text_.size()) {
      fail("expected four hexadecimal digits after \\u");
      return false;
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_ + static_cast<std::size_t>(i)];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        fail("expected four hexadecimal digits after \\u");
        return false;
      }
      out = out * 16 + static_cast<char32_t>(digit);
    }
    pos_ += 4;
    return true;
  }

  // A lone surrogate that is not an escaped byte is kept in the generalised UTF-8 form,
  // so nothing read is dropped.
  static void append_code(std::string& out, char32_t code) {
    if (code >= 0xDC80 && code <= 0xDCFF) {
      out += static_cast<char>(code - 0xDC00);
    } else {
      common::append_utf8(out, code);
    }
  }

  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (true) {
      if (at_end()) {
        fail("unterminated string");
        return false;
      }
      const std::size_t run_start = pos_;
      pos_ = skip_plain(text_, pos_);
      while (!at_end()) {
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++pos_;
      }
      out.append(text_.substr(run_start, pos_ - run_start));
      if (at_end()) continue;
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c != '\\') {
        fail("control character in a string");
        return false;
      }
      ++pos_;
      if (at_end()) continue;
      const char esc = text_[pos_++];
      switch (esc) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          char32_t code = 0;
          if (!parse_hex4(code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const std::size_t save = pos_;
            pos_ += 2;
            char32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (low >= 0xDC00 && low <= 0xDFFF) {
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              pos_ = save;
            }
          }
          append_code(out, code);
          break;
        }
        default:
          --pos_;
          fail("invalid escape in a string");
          return false;
      }
    }
  }

  Value parse_array(int depth) {
    if (!may_nest(depth)) return {};
    ++pos_;
    Array array;
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return Value(std::move(array));
    }
    return parse_elements(depth, std::move(array));
  }

  // The rest of an array whose first elements are in `array`, from just before an element.
  Value parse_elements(int depth, Array array) {
    while (true) {
      skip_space();
      array.push_back(parse_value(depth + 1));
      if (failed_) return {};
      skip_space();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == ']') {
        ++pos_;
        return Value(std::move(array));
      } else {
        fail("expected ',' or ']'");
        return {};
      }
    }
  }

  Value parse_object(int depth) {
    if (!may_nest(depth)) return {};
    ++pos_;
    Object object;
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return Value(std::move(object));
    }
    while (true) {
      skip_space();
      if (peek() != '"') {
        fail("expected a member name in double quotes");
        return {};
      }
      std::string name;
      if (!parse_string(name)) return {};
      skip_space();
      if (peek() != ':') {
        fail("expected ':'");
        return {};
      }
      ++pos_;
      skip_space();
      Value value;
      if (depth == 0 && sink_ != nullptr && peek() == '{' && name == sink_name_) {
        if (!parse_into_sink(depth + 1)) return {};
        value = Value(Object());
      } else {
        value = parse_value(depth + 1);
      }
      if (failed_) return {};
      object.set(std::move(name), std::move(value));
      skip_space();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '}') {
        ++pos_;
        return Value(std::move(object));
      } else {
        fail("expected ',' or '}'");
        return {};
      }
    }
  }

  // The object at `pos_`, read as parse_object reads it, its members handed to the sink.
  bool parse_into_sink(int depth) {
    if (!may_nest(depth)) return false;
    ++pos_;
    sink_->restart();
    skip_space();
    if (peek() == '}') {
      ++pos_;
      return true;
    }
    std::string name;
    while (true) {
      skip_space();
      if (peek() != '"') {
        fail("expected a member name in double quotes");
        return false;
      }
      name.clear();
      if (!parse_string(name)) return false;
      skip_space();
      if (peek() != ':') {
        fail("expected ':'");
        return false;
      }
      ++pos_;
      skip_space();
      if (peek() == '[') {
        if (!parse_strings_into_sink(depth + 1, name)) return false;
      } else {
        Value value = parse_value(depth + 1);
        if (failed_) return false;
        sink_->other(name, std::move(value));
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
      } else if (peek() == '}') {
        ++pos_;
        return true;
      } else {
        fail("expected ',' or '}'");
        return false;
      }
    }
  }

  // The array at `pos_`, read as parse_array reads it: strings go straight into the sink's
  // list; from the first element that is not a string on, it is read as a value.
  bool parse_strings_into_sink(int depth, const std::string& name) {
    if (!may_nest(depth)) return false;
    ++pos_;
    common::StringList& list = sink_->list(name);
    skip_space();
    if (peek() == ']') {
      ++pos_;
      return true;
    }
    while (true) {
      skip_space();
      if (peek() != '"') {
        Array array;
        array.reserve(list.size());
        for (const std::string_view element : list) array.emplace_back(std::string(element));
        Value value = parse_elements(depth, std::move(array));
        if (failed_) return false;
        sink_->other(name, std::move(value));
        return true;
      }
      if (!list.push_back_written([this](std::string& text) { return parse_string(text); })) {
        return false;
      }
      skip_space();
      if (peek() == ',') {
        ++pos_;
        // A list of more than one string: the next ']' is its own end or comes before it,
        // and its text is no longer than its written form, so the block is sized once here
        // rather than grown a doubling at a time. A list of one string, the usual group in
        // a large file, was sized exactly by its one write and needs no search.
        if (list.size() == 1) {
          const void* close = std::memchr(text_.data() + pos_, ']', text_.size() - pos_);
          const std::size_t rest =
              close == nullptr ? 0 : static_cast<const char*>(close) - (text_.data() + pos_);
          list.reserve(0, list.front().size() + rest);
        }
      } else if (peek() == ']') {
        ++pos_;
        return true;
      } else {
        fail("expected ',' or ']'");
        return false;
      }
    }
  }

  std::string_view text_;
  ParseError& error_;
  std::string_view sink_name_;
  ListSink* sink_ = nullptr;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

namespace {

common::Status check_utf8(std::string_view text) {
  for (std::size_t pos = common::ascii_run_end(text); pos < text.size();
       pos = common::ascii_run_end(text, pos)) {
    const common::Char c = common::decode_at(text, pos);
    if (c.raw)
      return common::Status::failure("not valid UTF-8 text (byte " + std::to_string(pos) + ")");
    pos += c.size;
  }
  return {};
}

common::Result<Value> read_document(Parser& parser, const ParseError& error) {
  Value document = parser.document();
  if (!error.message.empty()) return common::Error{error.kind, error.message};
  return document;
}

}  // namespace

common::Result<Value> parse(std::string_view text) {
  if (common::Status valid = check_utf8(text); !valid) return valid.error();
  ParseError error;
  Parser parser(text, error);
  return read_document(parser, error);
}

common::Result<Value> parse(std::string_view text, std::string_view name, ListSink& sink) {
  if (common::Status valid = check_utf8(text); !valid) return valid.error();
  ParseError error;
  Parser parser(text, error, name, sink);
  return read_document(parser, error);
}

// ---------------------------------------------------------------------------------------
// Writing

namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned code) {
  out += "\\u";
  out += kHex[(code >> 12) & 0xF];
  out += kHex[(code >> 8) & 0xF];
  out += kHex[(code >> 4) & 0xF];
  out += kHex[code & 0xF];
}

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
      append_u_escape(out, 0xDC00 + c.code);
      continue;
    }
    switch (c.code) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c.code >= 32 && c.code <= 126) {
      out += static_cast<char>(c.code);
    } else if (c.code > 0xFFFF) {
      const char32_t v = c.code - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, c.code);
    }
  }
  out += '"';
}

// The shortest text that reads back as the same double, laid out as 1.5, 1e+16, 1e-05.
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
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string_view mantissa = sci.substr(0, e);
  int exponent = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  const bool negative = mantissa.front() == '-';
  if (negative) mantissa.remove_prefix(1);
  std::string digits;
  for (const char c : mantissa) {
    if (c != '.') digits += c;
  }
  if (negative) out += '-';
  const int point = exponent + 1;  // digits are 0.d1d2... times ten to this
  if (point > -4 && point <= 16) {
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
      out += digits;
      out.append(static_cast<std::size_t>(point) - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out += '.';
      out += digits.substr(static_cast<std::size_t>(point));
    }
    return;
  }
  out += digits.substr(0, 1);
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char exp_text[16];
  std::snprintf(exp_text, sizeof exp_text, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  out += exp_text;
}

void write_value(std::string& out, const Value& value, int indent) {
  const auto newline = [&](int level) {
    out += '\n';
    out.append(static_cast<std::size_t>(level) * 2, ' ');
  };
  switch (value.type()) {
    case Value::Type::null:
      out += "null";
      return;
    case Value::Type::boolean:
      out += value.as_bool() ? "true" : "false";
      return;
    case Value::Type::number: {
      const Number& n = value.as_number();
      if (n.integer) {
        out += n.digits;
      } else {
        write_real(out, n.real);
      }
      return;
    }
    case Value::Type::string:
      write_string(out, value.as_string());
      return;
    case Value::Type::array: {
      const Array& array = value.as_array();
      if (array.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out += ',';
        newline(indent + 1);
        write_value(out, array[i], indent + 1);
      }
      newline(indent);
      out += ']';
      return;
    }
    case Value::Type::object: {
      const Object& object = value.as_object();
      if (object.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [name, member] : object) {
        if (!first) out += ',';
        first = false;
        newline(indent + 1);
        write_string(out, name);
        out += ": ";
        write_value(out, member, indent + 1);
      }
      newline(indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string write(const Value& value) {
  std::string out;
  write_value(out, value, 0);
  return out;
}

}  // namespace store::json

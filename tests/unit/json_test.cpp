/*
 * Parses JSON texts, writes the resulting values back and compares the output with literals, so
 * one table row pins down reader and writer together. Where the written form would hide a
 * difference, as with raw bytes, digits of large integers or the kind of a failure, the tests look
 * into the parsed value or the result instead. The object tests edit both parsed and hand-built
 * objects, because lookup by name and member order must still agree after repeats, erasures and
 * names set again.
 */
#include "store/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace json = store::json;

namespace {

// A text that fails to parse is recorded as a non-fatal failure with the reader's message, and a
// default value is returned, so a table loop carries on with its next row instead of dereferencing
// a failed result.
json::Value parse_ok(const std::string& text) {
  common::Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << text << ": " << value.message();
  return value ? std::move(*value) : json::Value();
}

std::string round_trip(const std::string& text) {
  return json::write(parse_ok(text));
}

TEST(JsonReader, AcceptsStandardJsonAndTheExtraNumberWords) {
  struct Case {
    const char* in;
    const char* written;
  };
  const Case cases[] = {
      {"  {\"a\": 1}\n\t\r ", "{\n  \"a\": 1\n}"},
      {"[true,false,null]", "[\n  true,\n  false,\n  null\n]"},
      {"[NaN, Infinity, -Infinity]", "[\n  NaN,\n  Infinity,\n  -Infinity\n]"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"-98765432109876543210987654321", "-98765432109876543210987654321"},
      {"-0", "0"},
      {"1.5", "1.5"},
      {"1.0", "1.0"},
      {"-0.0", "-0.0"},
      {"1e2", "100.0"},
      {"1E+2", "100.0"},
      {"1e16", "1e+16"},
      {"1e15", "1000000000000000.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.2345e-7", "1.2345e-07"},
      {"0.1", "0.1"},
      {"1e400", "Infinity"},
      {"-1e400", "-Infinity"},
      {"123.456e5", "12345600.0"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\\"\\\\/\\b\\f\\n\\r\\t\""},
      {"\"\\u00e9\"", "\"\\u00e9\""},
      {"\"\\u00E9\"", "\"\\u00e9\""},
      {"\"\xC3\xA9\"", "\"\\u00e9\""},
      {"\"\\ud83d\\ude00\"", "\"\\ud83d\\ude00\""},
      {"\"\xF0\x9F\x98\x80\"", "\"\\ud83d\\ude00\""},
      {"\"\\udcff\\udc80\"", "\"\\udcff\\udc80\""},
      {"\"\\u007f\\u0000\"", "\"\\u007f\\u0000\""},
      {"[]", "[]"},
      {"{}", "{}"},
      {"{\"a\": [], \"b\": {}}", "{\n  \"a\": [],\n  \"b\": {}\n}"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(c.in), c.written) << c.in;
}

TEST(JsonReader, KeepsIntegersOfAnySizeExactly) {
  // The first number is 2^53 + 1, the smallest positive integer a double cannot hold; the second
  // is 2^64 + 1, too big for 64 bits. Only kept digits can reproduce both.
  const json::Value v = parse_ok("[9007199254740993, 18446744073709551617]");
  EXPECT_TRUE(v.as_array()[0].as_number().integer);
  EXPECT_EQ(v.as_array()[0].as_number().digits, "9007199254740993");
  EXPECT_EQ(v.as_array()[1].as_number().digits, "18446744073709551617");
}

TEST(JsonReader, LaterDuplicateReplacesTheValueAtTheFirstPlace) {
  EXPECT_EQ(round_trip(R"({"a": 1, "b": 2, "a": 3})"), "{\n  \"a\": 3,\n  \"b\": 2\n}");
}

TEST(JsonReader, EscapedSurrogateBytesBecomeRawBytes) {
  const json::Value v = parse_ok(R"("caf\udce9.conf")");
  EXPECT_EQ(v.as_string(), "caf\xE9.conf");
  EXPECT_EQ(json::write(v), R"("caf\udce9.conf")");
}

TEST(JsonReader, RejectsWhatIsNotJson) {
  // The extra number words count only in their exact spelling, so nan, infinity and -NaN fail. Raw
  // control characters inside a string fail too, and anything but white space after the first
  // complete value is an error, even a single stray byte.
  const char* cases[] = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",  // byte-order mark
      "{} x",
      "{}{}",
      "{",
      "[1,]",
      "{\"a\":1,}",
      "{'a': 1}",
      "{\"a\" 1}",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "[1e]",
      "[nan]",
      "[infinity]",
      "[-NaN]",
      "[tru]",
      "\"unterminated",
      "\"tab\tinside\"",
      "\"line\nfeed\"",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\xFF\"",  // not UTF-8
      "\"\xC3\"",
      "{\"a\":1}\xFF",
  };
  for (const char* text : cases) {
    const common::Result<json::Value> value = json::parse(text);
    ASSERT_FALSE(value) << "accepted: " << text;
    EXPECT_NE(value.message(), "") << text;
  }
}

TEST(JsonReader, ErrorsSayWhere) {
  // The missing comma shows only when the next token arrives: the quote that opens "b", after two
  // blanks on the third line. Lines and columns both count from 1, hence column 3.
  const common::Result<json::Value> value = json::parse("{\n  \"a\": 1\n  \"b\": 2\n}");
  ASSERT_FALSE(value);
  EXPECT_NE(value.message().find("line 3 column 3"), std::string::npos) << value.message();
}

TEST(JsonReader, DeepNestingFailsCleanly) {
  // No bracket is ever closed, so a reader that went one call deeper for each would risk running
  // out of stack before it reached the end of the text.
  const common::Result<json::Value> value = json::parse(std::string(100000, '['));
  ASSERT_FALSE(value);
  EXPECT_NE(value.message(), "");
}

// Nesting is refused past 64 levels of objects and arrays, whichever kind they are.
TEST(JsonReader, NestingStopsAtSixtyFourLevels) {
  // Wraps the number 1 in the given count of containers: two levels give [[1]] or {"k": {"k": 1}}.
  // The number itself is not a level.
  const auto nested = [](int levels, bool objects) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += objects ? "{\"k\": " : "[";
    text += "1";
    for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
    return text;
  };
  for (const bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    EXPECT_TRUE(json::parse(nested(json::MAX_DEPTH, objects)));
    const common::Result<json::Value> deeper = json::parse(nested(json::MAX_DEPTH + 1, objects));
    ASSERT_FALSE(deeper);
    EXPECT_EQ(deeper.kind(), common::Failure::beyond_limit);
    // Finding the text at position 0 makes this a test of how the message starts. The column is
    // left open because it differs between arrays and objects.
    EXPECT_EQ(deeper.message().rfind("nested deeper than 64 levels at line 1 column ", 0), 0u)
        << deeper.message();
  }
}

TEST(JsonWriter, EscapesEverythingOutsidePrintableAscii) {
  json::Object o;
  o.set("s", std::string("a\"b\\c/d\x01\x1f\x7f\xC3\xA9\xE2\x86\x92\xF0\x9F\x98\x80\xFE"));
  EXPECT_EQ(
      json::write(o),
      "{\n  \"s\": \"a\\\"b\\\\c/d\\u0001\\u001f\\u007f\\u00e9\\u2192\\ud83d\\ude00\\udcfe\"\n}");
}

TEST(JsonWriter, NestedContainersIndentTwoSpacesPerLevel) {
  EXPECT_EQ(round_trip(R"({"a":{"b":[1,[2,{}],{"c":null}]}})"),
            "{\n"
            "  \"a\": {\n"
            "    \"b\": [\n"
            "      1,\n"
            "      [\n"
            "        2,\n"
            "        {}\n"
            "      ],\n"
            "      {\n"
            "        \"c\": null\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
}

TEST(JsonValue, TruthinessOfSettings) {
  // Numbers are judged by value, so 0, -0 and 0.0 are all false. Strings and containers are judged
  // by being empty, not by content: "no" and [0] are true. NaN is true as well, since it is not
  // equal to zero.
  const char* falsy[] = {"false", "null", "0", "-0", "0.0", "\"\"", "[]", "{}"};
  const char* truthy[] = {"true", "1", "0.5", "\"no\"", "[0]", "{\"a\":0}", "NaN", "-1"};
  for (const char* t : falsy) EXPECT_FALSE(parse_ok(t).truthy()) << t;
  for (const char* t : truthy) EXPECT_TRUE(parse_ok(t).truthy()) << t;
}

TEST(JsonValue, WrittenDoublesReadBackToTheSameValue) {
  // The comparison below is exact, so the writer has to give enough digits to tell neighbouring
  // doubles apart. 1.7976931348623157e308 is the largest finite double; rounding it up in the text
  // could read back as Infinity.
  for (const double d : {0.1, 1.0 / 3.0, 2.5e-300, 1.7976931348623157e308, 123456789.125, -4.75}) {
    json::Array a{json::Value(json::Number::from_real(d))};
    const json::Value back = parse_ok(json::write(json::Value(a)));
    EXPECT_EQ(back.as_array()[0].as_number().real, d);
  }
}

}  // namespace

namespace {

// The reader skips plain text eight bytes at a time; a special character at any offset
// must still be seen.
TEST(JsonReader, SpecialCharactersAtEveryOffsetOfALongString) {
  const std::string specials[] = {"\\\"", "\\\\", "\\n", "\xC3\xA9", "\\u00e9", "\\udcff"};
  const std::string decoded[] = {"\"", "\\", "\n", "\xC3\xA9", "\xC3\xA9", "\xFF"};
  // The two arrays run in parallel: specials[k] is the spelling inside the JSON text, decoded[k]
  // the bytes it must become.
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    // Offsets 0 to 19 put the special character at each position of the first two eight-byte steps
    // and into a third.
    for (std::size_t offset = 0; offset < 20; ++offset) {
      const std::string before(offset, 'a');
      // Plain characters before and after add up to 19, so at offset 19 the special one stands
      // directly before the closing quote.
      const std::string after(19 - offset, 'b');
      const common::Result<json::Value> v = json::parse("\"" + before + specials[k] + after + "\"");
      ASSERT_TRUE(v) << k << " at " << offset << ": " << v.message();
      EXPECT_EQ(v->as_string(), before + decoded[k] + after) << k << " at " << offset;
    }
  }
  // The same offsets with bytes that must be refused: a bare control character, then a byte that
  // is not UTF-8. The 12 letters behind them leave room for a whole eight-byte step that could run
  // past the bad byte.
  for (std::size_t offset = 0; offset < 20; ++offset) {
    EXPECT_FALSE(
        json::parse("\"" + std::string(offset, 'a') + "\x01" + std::string(12, 'b') + "\""))
        << offset;
    EXPECT_FALSE(
        json::parse("[\"" + std::string(offset, 'a') + "\xFF" + std::string(12, 'b') + "\"]"))
        << offset;
  }
}

}  // namespace

namespace {

// Gives -1 for a name that is absent or not a number, so the tests store no negative values.
// std::stoi throws for digits that do not fit an int.
int number_at(const json::Object& object, std::string_view name) {
  const json::Value* value = object.find(name);
  return value != nullptr && value->is_number() ? std::stoi(value->as_number().digits) : -1;
}

// Names that differ only by a byte, an escape that stands for a raw byte, or the form of
// a character are different members; a repeat keeps the first place and takes the last value.
TEST(JsonReader, RepeatedNamesAreFoundAtTheirFirstPlaceWithTheLastValue) {
  struct Case {
    const char* in;
    std::vector<std::pair<std::string, int>> members;  // in order
  };
  // The names with a NUL are built with an explicit length of 3; as plain literals both would end
  // after "a" and look the same.
  const Case cases[] = {
      {R"({"a": 1, "b": 2, "a": 3, "c": 4, "b": 5, "a": 6})", {{"a", 6}, {"b", 5}, {"c", 4}}},
      {R"({"caf\u00e9": 1, "caf\udce9": 2, "cafe\u0301": 3, "caf\u00e9": 4, "caf\udce9": 5})",
       {{"caf\xC3\xA9", 4}, {"caf\xE9", 5}, {"cafe\xCC\x81", 3}}},
      {R"({"a\u0000b": 1, "a\u0000c": 2, "a": 3, "": 4, "a\u0000b": 5, "": 6})",
       {{std::string("a\0b", 3), 5}, {std::string("a\0c", 3), 2}, {"a", 3}, {"", 6}}},
  };
  for (const Case& c : cases) {
    const json::Value parsed = parse_ok(c.in);
    const json::Object& object = parsed.as_object();
    std::vector<std::pair<std::string, int>> listed;
    // Order comes from iterating but the number comes from a lookup by name, so a lookup that
    // lands on the wrong member fails even when the order is right.
    for (const auto& [name, value] : object) listed.emplace_back(name, number_at(object, name));
    EXPECT_EQ(listed, c.members) << c.in;
    for (const auto& [name, value] : c.members) EXPECT_EQ(number_at(object, name), value) << c.in;
  }
}

// The parser's object goes on being edited: what is removed is gone, what comes after it is
// still found, and a name set again goes to the end.
TEST(JsonObject, EraseThenSetThenFind) {
  json::Value parsed = parse_ok(R"({"a": 1, "b": 2, "a": 3, "c": 4, "d": 5})");
  // A reference into parsed, so writing parsed further down shows the edits made here.
  json::Object& object = parsed.as_object();
  object.erase("a");
  object.erase("missing");
  EXPECT_EQ(object.find("a"), nullptr);
  // With a gone, b moves from the first place to the front of what is left and d from fourth to
  // third; lookups must follow the shift.
  EXPECT_EQ(number_at(object, "b"), 2);
  EXPECT_EQ(number_at(object, "d"), 5);
  object.set("a", json::Number::from_integer(7));
  object.erase("c");
  object.set("b", json::Number::from_integer(8));
  // Parsing gave a, b, c, d. Erasing a and setting it again puts it last, c is gone, and b takes
  // its new value 8 without moving.
  EXPECT_EQ(json::write(parsed), "{\n  \"b\": 8,\n  \"d\": 5,\n  \"a\": 7\n}");
  EXPECT_EQ(number_at(object, "a"), 7);
  EXPECT_EQ(number_at(object, "d"), 5);
  EXPECT_EQ(object.find("c"), nullptr);
  // Erasing by a view of the member's own name.
  object.erase(object.begin()->first);
  // The name passed to that erase belonged to b, the very member being removed; d and a must be
  // untouched.
  EXPECT_EQ(json::write(parsed), "{\n  \"d\": 5,\n  \"a\": 7\n}");
  EXPECT_EQ(number_at(object, "a"), 7);
}

TEST(JsonObject, EqualityIsTheMembersInOrder) {
  json::Object direct;
  direct.set("a", true);
  direct.set("b", "x");
  json::Object roundabout;
  // This member comes and goes, and a is first false, then true. Equality must see just the final
  // members, with no trace of the edits.
  roundabout.set("gone", nullptr);
  roundabout.set("a", false);
  roundabout.erase("gone");
  roundabout.set("b", "x");
  roundabout.set("a", true);
  EXPECT_EQ(direct, roundabout);
  json::Object swapped;
  swapped.set("b", "x");
  swapped.set("a", true);
  EXPECT_NE(direct, swapped);
}

}  // namespace

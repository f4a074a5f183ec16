#include "common/text.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(Text, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},         // été
      {"\xE2\x95\x90\xE2\x95\x90", 2},  // ══
      {"\xF0\x9F\x98\x80", 1},          // an emoji above U+FFFF
      {"a\xFF"
       "b",
       3},                  // a raw byte counts as one
      {"\xC3", 1},          // a cut-off sequence is one raw byte
      {"\xE2\x95", 2},      // two raw bytes
      {"\xED\xA0\x80", 3},  // an encoded surrogate is not UTF-8
      {"\xC0\xAF", 2},      // an overlong form is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(common::char_count(c.text), c.count) << c.text;
}

TEST(Text, CutsAtCharacterBoundaries) {
  EXPECT_EQ(common::cut_to("init.lua", 4), "init");
  EXPECT_EQ(common::cut_to("\xC3\xA9t\xC3\xA9", 1), "\xC3\xA9");
  EXPECT_EQ(common::cut_to("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(common::cut_to("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(common::cut_to("a\xFF\xFE"
                           "b",
                           2),
            "a\xFF");
  EXPECT_EQ(common::cut_to("abc", 0), "");
  EXPECT_EQ(common::cut_to("abc", 10), "abc");
}

// Each character by the C library's simple mapping under a UTF-8 locale; the program takes
// one at start.
TEST(Text, LowerCasesEachCharacterUnderTheUtf8Locale) {
  const test_support::ScopedUtf8Locale utf8;
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ReadMe.CONF", "readme.conf"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ -> été
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x83"},    // ΟΣ -> οσ, one character at a time
      {"\xD0\x9F\xD0\xB8", "\xD0\xBF\xD0\xB8"},    // Пи -> пи
      {"\xE1\xBA\x9E", "\xC3\x9F"},                // ẞ -> ß, a shorter encoding
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},                             // raw bytes untouched
      {"\xC3\x89\xC3", "\xC3\xA9\xC3"},  // a cut-off tail stays
      {"\xC9T\xC9", "\xC9t\xC9"},        // Latin-1 É is a raw byte and stays
  };
  for (const Case& c : cases) EXPECT_EQ(common::to_lower(c.in), c.out) << c.in;
}

TEST(Text, PrintableReplacesControlsAndRawBytesKeepingTheCount) {
  const std::string shown = common::printable("a\x1b[2Jb\xFF\n");
  EXPECT_EQ(common::char_count(shown), common::char_count("a\x1b[2Jb\xFF\n"));
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_EQ(common::printable("\xE2\x96\xB6 ok"), "\xE2\x96\xB6 ok");
}

// Each bidirectional formatting character would reorder what follows it on screen; each
// becomes the replacement character, and their neighbours stay as they are.
TEST(Text, PrintableReplacesBidirectionalControls) {
  const std::string replacement = "\xEF\xBF\xBD";
  const char* const controls[] = {
      "\xD8\x9C",                                                      // U+061C
      "\xE2\x80\x8E", "\xE2\x80\x8F",                                  // U+200E, U+200F
      "\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD",  // U+202A..U+202D
      "\xE2\x80\xAE",                                                  // U+202E
      "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9",  // U+2066..U+2069
  };
  for (const char* control : controls) {
    EXPECT_EQ(common::printable(std::string("gpj.") + control + "exe"),
              "gpj." + replacement + "exe")
        << control;
  }
  // Their neighbours in the blocks are ordinary characters.
  EXPECT_EQ(common::printable("\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA"),
            "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xAA");
}

TEST(Text, EscapedForStandardError) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain /path/caf\xC3\xA9", "plain /path/caf\xC3\xA9"},
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},
      {"\x1b]52;c;Zm9v\x1b\\", "\\x1b]52;c;Zm9v\\x1b\\"},
      {"line\nbreak\x7f", "line\\x0abreak\\x7f"},
      {"raw \xFF byte", "raw \\xff byte"},
      {"c1 \xC2\x9B", "c1 \\u009b"},
      {"flip \xE2\x80\xAE", "flip \\u202e"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(common::escaped(text), expected) << text;
}

}  // namespace

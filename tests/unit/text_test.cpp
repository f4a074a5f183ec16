#include "common/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Text, CountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},           // été
      {"\xE2\x95\x90\xE2\x95\x90", 2},    // ══
      {"\xF0\x9F\x98\x80", 1},            // an emoji above U+FFFF
      {"a\xFF" "b", 3},                    // a raw byte counts as one
      {"\xC3", 1},                         // a cut-off sequence is one raw byte
      {"\xE2\x95", 2},                     // two raw bytes
      {"\xED\xA0\x80", 3},                 // an encoded surrogate is not UTF-8
      {"\xC0\xAF", 2},                     // an overlong form is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(common::char_count(c.text), c.count) << c.text;
}

TEST(Text, CutsAtCharacterBoundaries) {
  EXPECT_EQ(common::cut_chars("init.lua", 4), "init");
  EXPECT_EQ(common::cut_chars("\xC3\xA9t\xC3\xA9", 1), "\xC3\xA9");
  EXPECT_EQ(common::cut_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(common::cut_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(common::cut_chars("a\xFF\xFE" "b", 2), "a\xFF");
  EXPECT_EQ(common::cut_chars("abc", 0), "");
  EXPECT_EQ(common::cut_chars("abc", 10), "abc");
}

TEST(Text, LowerCasesWithTheFullUnicodeMapping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"ReadMe.CONF", "readme.conf"},
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},                  // ÉTÉ -> été
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},                    // ΟΣ -> ος (final sigma)
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},                    // ΣΟ -> σο
      {"\xC4\xB0", "i\xCC\x87"},                                    // İ -> i + combining dot
      {"A\xFF" "B", "a\xFF" "b"},                                   // raw bytes untouched
      {"\xC3\x89\xC3", "\xC3\xA9\xC3"},                             // a cut-off tail stays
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

}  // namespace

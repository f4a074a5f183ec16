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

// Lengths around the 64-byte steps and the 255-step blocks that the fast count sums,
// against a byte-by-byte count of the same text. 0xDB is '[' with its high bit set, which a
// count that looked at seven bits would take for one.
TEST(Text, CountsAByteInTextsOfEveryShape) {
  for (const std::size_t size :
       {0, 1, 15, 16, 17, 63, 64, 65, 255, 16319, 16320, 16321, 32705, 40000}) {
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) {
      if (i % 7 == 3 || i % 16320 == 16319) text[i] = '[';
      if (i % 11 == 5) text[i] = '\xDB';
    }
    std::size_t expected = 0;
    for (const char c : text) expected += c == '[' ? 1 : 0;
    EXPECT_EQ(common::count_byte(text, '['), expected) << size;
  }
  // Every byte of a full block the same, so that no lane's count may wrap.
  EXPECT_EQ(common::count_byte(std::string(16320 * 2 + 5, '['), '['), 16320u * 2 + 5);
}

// The first byte beyond ASCII is found wherever it falls against the 64-, 16- and 8-byte
// steps, from any starting point, and a text without one runs to its end.
TEST(Text, FindsTheEndOfAnAsciiRunAtEveryOffset) {
  const std::string plain(200, 'a');
  EXPECT_EQ(common::ascii_run_end(plain), plain.size());
  for (const std::size_t from : {0, 1, 7, 63}) {
    for (std::size_t high = from; high < plain.size(); ++high) {
      std::string text = plain;
      text[high] = '\xC3';
      EXPECT_EQ(common::ascii_run_end(text, from), high) << from << " " << high;
    }
  }
}

TEST(Text, CutsAtCharacterBoundaries) {
  EXPECT_EQ(common::cut_chars("init.lua", 4), "init");
  EXPECT_EQ(common::cut_chars("\xC3\xA9t\xC3\xA9", 1), "\xC3\xA9");
  EXPECT_EQ(common::cut_chars("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(common::cut_chars("\xF0\x9F\x98\x80x", 1), "\xF0\x9F\x98\x80");
  EXPECT_EQ(common::cut_chars("a\xFF\xFE"
                              "b",
                              2),
            "a\xFF");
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
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // ÉTÉ -> été
      {"\xCE\x9F\xCE\xA3", "\xCE\xBF\xCF\x82"},    // ΟΣ -> ος (final sigma)
      {"\xCE\xA3\xCE\x9F", "\xCF\x83\xCE\xBF"},    // ΣΟ -> σο
      {"\xC4\xB0", "i\xCC\x87"},                   // İ -> i + combining dot
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},                             // raw bytes untouched
      {"\xC3\x89\xC3", "\xC3\xA9\xC3"},  // a cut-off tail stays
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

/*
 * Tests of how a diff is turned into rows and drawn on the terminal, with no terminal involved. A
 * Diff is made either from two contents or from unified text, then handed to a DiffScreen whose
 * frame is compared item by item as row, column, text and role. Scrolling is checked by sending
 * keys and reading the public top and shift after each one. The row builder and the function that
 * cuts one line to the visible columns are also called on their own, so a failure there can be
 * told from one in the layout.
 */
#include "dialogs/diff_screen.h"

#include <gtest/gtest.h>

#include "common/keys.h"
#include "safety/diff.h"

namespace view {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ScreenText; without it a failed frame comparison would not print the items readably.
void PrintTo(const ScreenText& item, std::ostream* out) {
  *out << "{" << item.row << ", " << item.col << ", \"" << item.text << "\", "
       << "role " << static_cast<int>(item.role) << "}";
}
}  // namespace view

namespace {

using dialogs::DiffScreen;
using view::Role;
using view::ScreenText;

const std::string RULE = "\xE2\x95\x90";  // ═
const std::string ARROW = " \xE2\x86\x92 now   ";
const std::string MINUS = "\xE2\x88\x92";
const std::string DASH = "\xE2\x80\x93";

// The count is in characters, not bytes: the rule character takes three bytes in UTF-8, so a
// std::string fill constructor could not build this.
std::string rule(int copies) {
  std::string out;
  for (int i = 0; i < copies; ++i) out += RULE;
  return out;
}

// Uses EXPECT rather than ASSERT because ASSERT returns without a value, which a function
// returning a Diff cannot do. After a failure the caller gets an empty Diff, and the test is
// already marked as failed.
safety::Diff diff_of(const std::string& before, const std::string& after) {
  common::Result<safety::Comparison> result = safety::diff_contents(before, after);
  EXPECT_TRUE(result) << result.message();
  if (!result) return {};
  EXPECT_EQ(result->outcome, safety::Comparison::Outcome::differ);
  return result->diff;
}

std::string numbered(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

// The rows come from the hunks alone, whatever made them: here, read from diff's output.
TEST(DiffScreen, RowsGiveEachLineItsPrefixAndRole) {
  // Only the old side lacks its last newline, so c appears as both removed and added although its
  // text is the same.
  const std::string old_content = "a\nb\nc", new_content = "a\nB\nc\n";
  const common::Result<safety::Diff> diff = safety::read_unified(
      "--- o\n+++ n\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n-c\n\\ No newline at end of file\n+c\n",
      old_content, new_content);
  ASSERT_TRUE(diff) << diff.message();
  const std::vector<view::Line> expected = {
      {"@@ -1,3 +1,3 @@", Role::group},
      {" a", Role::normal},
      {"-b", Role::removed},
      {"+B", Role::added},
      {"-c", Role::removed},
      {"\\ No newline at end of file", Role::normal},
      {"+c", Role::added},
  };
  EXPECT_EQ(dialogs::diff_rows(*diff), expected);
}

TEST(DiffScreen, FrameAt40By12) {
  // Gives nine rows: the header, seven lines and the no-newline marker. Twelve screen rows less
  // two above the list, two rules and the status line leave seven, hence 1 to 7 of 9.
  const safety::Diff diff = diff_of("a\nb\n\tc\nd", "a\nB\n\tc\nd\ne\n");
  const DiffScreen screen("/home/u/.bashrc", "backup 2026-12-16 05:59", "now", diff);
  const view::Frame expected = {
      {0, 0, " diff /home/u/.bashrc", Role::group},
      {1, 0, " backup 2026-12-16 05:59" + ARROW + "+3 " + MINUS + "2", Role::normal},
      {2, 0, rule(39), Role::normal},
      {3, 0, "@@ -1,4 +1,5 @@", Role::group},
      {4, 0, " a", Role::normal},
      {5, 0, "-b", Role::removed},
      {6, 0, "+B", Role::added},
      {7, 0, "        c", Role::normal},  // the tab goes out to column 8, prefix included
      {8, 0, "-d", Role::removed},
      {9, 0, "\\ No newline at end of file", Role::normal},
      {10, 0, rule(39), Role::normal},
      {11, 0, " lines 1" + DASH + "7 of 9 \xE2\x96\x8C j/k scroll  r roll ba", Role::normal},
  };
  EXPECT_EQ(screen.frame(12, 40), expected);
}

TEST(DiffScreen, KeysScrollWithinTheListAndShiftSideways) {
  const safety::Diff diff =
      diff_of(numbered(1, 40), numbered(1, 10) + "changed\n" + numbered(12, 40));
  DiffScreen screen("/f", "backup t", "now", diff);
  // Rows: the header and 8 lines; at 10 rows high, 5 of them show, the last top is 4.
  const int h = 10;
  struct Step {
    int key;
    long top;
    long shift;
    DiffScreen::Action action;
  };
  // The steps build on each other: each starts from the top and shift the one before left, so
  // inserting or reordering one changes what the later ones expect.
  const Step steps[] = {
      {'k', 0, 0, DiffScreen::Action::none},
      {'j', 1, 0, DiffScreen::Action::none},
      {common::keys::DOWN, 2, 0, DiffScreen::Action::none},
      {'G', 4, 0, DiffScreen::Action::none},
      {'j', 4, 0, DiffScreen::Action::none},
      {common::keys::UP, 3, 0, DiffScreen::Action::none},
      {'g', 0, 0, DiffScreen::Action::none},
      {' ', 4, 0, DiffScreen::Action::none},
      {'b', 0, 0, DiffScreen::Action::none},
      {common::keys::PAGE_DOWN, 4, 0, DiffScreen::Action::none},
      {common::keys::PAGE_UP, 0, 0, DiffScreen::Action::none},
      {common::keys::END, 4, 0, DiffScreen::Action::none},
      {common::keys::HOME, 0, 0, DiffScreen::Action::none},
      {'l', 0, 8, DiffScreen::Action::none},
      {'h', 0, 0, DiffScreen::Action::none},
      {'x', 0, 0, DiffScreen::Action::none},
      {'r', 0, 0, DiffScreen::Action::roll_back},
      {'q', 0, 0, DiffScreen::Action::back},
      {common::keys::ESCAPE, 0, 0, DiffScreen::Action::back},
      {common::keys::NONE, 0, 0, DiffScreen::Action::none},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(screen.handle_key(step.key, h), step.action) << step.key;
    EXPECT_EQ(screen.top, step.top) << step.key;
    EXPECT_EQ(screen.shift, step.shift) << step.key;
  }
  // The longest row has 15 characters: one step of 8 to the right, no second.
  EXPECT_EQ(screen.frame(h, 40)[3].text, "@@ -8,7 +8,7 @@");
  // Dropping the first 8 characters of the header leaves its last 7. A second step would start at
  // 16, past the end of the 15, so shift stays at 8.
  screen.handle_key(common::keys::RIGHT, h);
  EXPECT_EQ(screen.shift, 8);
  EXPECT_EQ(screen.frame(h, 40)[3].text, "+8,7 @@");
  screen.handle_key('l', h);
  EXPECT_EQ(screen.shift, 8);
  screen.handle_key(common::keys::LEFT, h);
  EXPECT_EQ(screen.shift, 0);
  // A taller screen puts a top past the end back on the list.
  screen.handle_key('G', h);
  // All nine rows fit at this height, so top falls from 4 to 0 without a key.
  screen.fit_to(40);
  EXPECT_EQ(screen.top, 0);
}

TEST(DiffScreen, ShownPartExpandsCleansShiftsAndCuts) {
  struct Case {
    std::string line;
    long shift;
    long width;
    std::string shown;
  };
  // Tabs stop at multiples of 8 counted from the prefix: in the first case the tab starts at
  // column 2 and becomes six spaces. Control characters, a carriage return and bytes that are not
  // UTF-8 each become U+FFFD, so an escape sequence is shown as text. Shift and width count
  // characters, not bytes: shift 2 and width 3 keep a whole two-byte letter and the two after it.
  // A shift past the end gives an empty string.
  const Case cases[] = {
      {"+a\tb", 0, 20, "+a      b"},
      {"\tx", 0, 20, "        x"},
      {"+\x01\x1b[31m", 0, 20, "+\xEF\xBF\xBD\xEF\xBF\xBD[31m"},
      {"-caf\xE9", 0, 20, "-caf\xEF\xBF\xBD"},
      {" r\xC3\xA9sum\xC3\xA9", 2, 3, "\xC3\xA9su"},
      {"+line\r", 0, 20, "+line\xEF\xBF\xBD"},
      {"+long line here", 0, 5, "+long"},
      {"+short", 10, 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dialogs::shown_part(c.line, c.shift, c.width), c.shown) << c.line;
  }
}

}  // namespace

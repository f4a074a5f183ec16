#include "view/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using view::Motion;
using Lines = std::vector<std::string>;

TEST(Layout, WrappedWordsBreakWhereWordsMeet) {
  const struct {
    const char* text;
    long width;
    Lines lines;
  } cases[] = {
      {"fits", 4, {"fits"}},
      {"  kept  as it is ", 20, {"  kept  as it is "}},  // fits: not touched
      {"one two three", 7, {"one two", "three"}},
      {"one two three", 6, {"one", "two", "three"}},
      {"one  two   three", 8, {"one two", "three"}},  // spaces at a break go
      {"  lead and trail  ", 9, {"lead and", "trail"}},
      {"a /very/long/path/name b", 6, {"a", "/very/", "long/p", "ath/na", "me b"}},
      {"abcdefgh", 4, {"abcd", "efgh"}},  // cut, no empty line after
      {"abcdefghi", 4, {"abcd", "efgh", "i"}},
      {"x abcdefgh", 4, {"x", "abcd", "efgh"}},
      {"r\u00fc\u00fcck g\u00e4nge", 5, {"r\u00fc\u00fcck", "g\u00e4nge"}},
      {"\u00e9\u00e9\u00e9", 2, {"\u00e9\u00e9", "\u00e9"}},  // characters, not bytes
      {"ab cd", 0, {"a", "b", "c", "d"}},                     // never less than a character a line
      {"", 5, {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::wrapped_words(c.text, c.width), c.lines) << c.text << " / " << c.width;
  }
}

TEST(Layout, CentredMessageIsABoxOnTheMiddleRows) {
  using view::ScreenText;
  const view::Role hl = view::Role::highlight;
  EXPECT_EQ(view::centred_message("saved", 24, 80), (view::Frame{{12, 37, " saved ", hl}}));
  // Wrapped to 18 characters a line on 20 columns; the box is as wide as its longest line.
  EXPECT_EQ(view::centred_message("history remote: ssh://example.invalid/a/long/path", 9, 20),
            (view::Frame{{3, 0, " history remote:    ", hl},
                         {4, 0, " ssh://example.inva ", hl},
                         {5, 0, " lid/a/long/path    ", hl}}));
  // Lines past the last row are left out; none reaches the row under the screen.
  const view::Frame tall = view::centred_message("a b c d e f g h", 3, 3);
  ASSERT_EQ(tall.size(), 3u);
  EXPECT_EQ(tall.front(), (ScreenText{0, 0, " a ", hl}));
  EXPECT_EQ(tall.back(), (ScreenText{2, 0, " c ", hl}));
  EXPECT_TRUE(view::centred_message("x", 0, 80).empty());
}

// The selection moves over every row; the first row on screen only over those that leave the
// last page full.
TEST(Layout, MovesStayInTheList) {
  using Move = long (*)(long, Motion, long, long);
  const Move select = view::selected_after;
  const Move scroll = view::scrolled;
  const struct {
    Move move;
    long from;
    Motion motion;
    long count;
    long page;
    long result;
  } cases[] = {
      {select, 0, Motion::line_down, 5, 3, 1},
      {select, 4, Motion::line_down, 5, 3, 4},
      {select, 0, Motion::line_up, 5, 3, 0},
      {select, 3, Motion::line_up, 5, 3, 2},
      {select, 0, Motion::page_down, 5, 3, 3},
      {select, 3, Motion::page_down, 5, 3, 4},
      {select, 4, Motion::page_up, 5, 3, 1},
      {select, 1, Motion::page_up, 5, 3, 0},
      {select, 2, Motion::first, 5, 3, 0},
      {select, 2, Motion::last, 5, 3, 4},
      {select, 2, Motion::left, 5, 3, 2},
      {select, 2, Motion::none, 5, 3, 2},
      {select, 0, Motion::page_down, 5, 0, 1},  // a screen with no room still moves by one
      {select, 0, Motion::page_down, 5, -2, 1},
      {select, 0, Motion::last, 0, 3, 0},  // an empty list
      {select, 0, Motion::line_down, 0, 3, 0},
      {scroll, 0, Motion::line_down, 30, 19, 1},
      {scroll, 11, Motion::line_down, 30, 19, 11},
      {scroll, 0, Motion::page_down, 30, 19, 11},
      {scroll, 11, Motion::page_up, 30, 19, 0},
      {scroll, 5, Motion::last, 30, 19, 11},
      {scroll, 5, Motion::first, 30, 19, 0},
      {scroll, 0, Motion::line_down, 10, 19, 0},  // all of it on screen
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.move(c.from, c.motion, c.count, c.page), c.result)
        << (c.move == select ? "selected " : "scrolled ") << c.from << " "
        << static_cast<int>(c.motion) << " " << c.count << " " << c.page;
  }
}

}  // namespace

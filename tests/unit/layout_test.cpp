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

TEST(Layout, SelectionAfterAMoveStaysInTheList) {
  const struct {
    long selected;
    Motion motion;
    long count;
    long page;
    long result;
  } cases[] = {
      {0, Motion::line_down, 5, 3, 1},  {4, Motion::line_down, 5, 3, 4},
      {0, Motion::line_up, 5, 3, 0},    {3, Motion::line_up, 5, 3, 2},
      {0, Motion::page_down, 5, 3, 3},  {3, Motion::page_down, 5, 3, 4},
      {4, Motion::page_up, 5, 3, 1},    {1, Motion::page_up, 5, 3, 0},
      {2, Motion::first, 5, 3, 0},      {2, Motion::last, 5, 3, 4},
      {2, Motion::left, 5, 3, 2},       {2, Motion::none, 5, 3, 2},
      {0, Motion::page_down, 5, 0, 1},  // a screen with no room still moves by one
      {0, Motion::page_down, 5, -2, 1}, {0, Motion::last, 0, 3, 0},  // an empty list
      {0, Motion::line_down, 0, 3, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::selected_after(c.selected, c.motion, c.count, c.page), c.result)
        << c.selected << " " << static_cast<int>(c.motion) << " " << c.count << " " << c.page;
  }
}

TEST(Layout, ScrollingStopsWithTheLastPageFull) {
  const struct {
    long top;
    Motion motion;
    long count;
    long visible;
    long result;
  } cases[] = {
      {0, Motion::line_down, 30, 19, 1},  {11, Motion::line_down, 30, 19, 11},
      {0, Motion::page_down, 30, 19, 11}, {11, Motion::page_up, 30, 19, 0},
      {5, Motion::last, 30, 19, 11},      {5, Motion::first, 30, 19, 0},
      {0, Motion::line_down, 10, 19, 0},  // all of it on screen
  };
  for (const auto& c : cases) {
    EXPECT_EQ(view::scrolled(c.top, c.motion, c.count, c.visible), c.result)
        << c.top << " " << static_cast<int>(c.motion) << " " << c.count << " " << c.visible;
  }
}

}  // namespace

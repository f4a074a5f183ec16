#include "view/layout.h"

#include <gtest/gtest.h>

namespace {

using view::Motion;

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

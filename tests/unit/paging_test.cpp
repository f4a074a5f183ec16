#include <gtest/gtest.h>

#include <utility>

#include "view/layout.h"

namespace {

TEST(Paging, PageCount) {
  const std::pair<std::size_t, long> cases[] = {{0, 1},  {1, 1},  {10, 1}, {11, 2},
                                                {20, 2}, {21, 3}, {25, 3}, {100, 10}};
  for (const auto& [rows, pages] : cases) EXPECT_EQ(view::page_count(rows, 10), pages) << rows;
  EXPECT_EQ(view::page_count(5, 0), 1);
}

TEST(Paging, SelectionAndPageAfterRemove) {
  struct Case {
    long selected;
    std::size_t rows;
    long new_selected;
    long page;  // with ten rows a page
  };
  const Case cases[] = {
      {5, 10, 5, 0},   // still a row: unchanged
      {9, 9, 8, 0},    // the last row went: the new last row
      {10, 10, 9, 0},  // the removed row was alone on page 1: back to page 0
      {20, 20, 19, 1}, {25, 21, 20, 2},
      {3, 0, 3, 0},  // nothing left: the selection keeps its number
      {0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    const long selected = view::selection_after_remove(c.selected, c.rows);
    EXPECT_EQ(selected, c.new_selected) << c.selected << " of " << c.rows;
    EXPECT_EQ(view::page_of(selected, 10), c.page) << c.selected << " of " << c.rows;
  }
  EXPECT_EQ(view::page_of(7, 0), 0);
}

}  // namespace

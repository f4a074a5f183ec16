#pragma once
// The selection and the page it shows on: moving by a row, and where the selection lands
// when rows go away.

#include <cstddef>

#include "store/json.h"

namespace view {

// Division rounded towards negative infinity; `divisor` must be positive.
long floor_div(long dividend, long divisor);

// Pages needed for `rows` rows, at least 1; a non-positive `per_page` counts as one page.
long page_count(std::size_t rows, long per_page);

// The rows a page holds on a screen `height` rows high, from the "page_rows" setting: a
// positive whole number, or "fit" for as many as leave the description under the list
// shown; 10 when it is anything else. Never more than the screen has room for, so the
// selected row is always drawn; at least 1.
long page_rows(const store::json::Value* setting, int height);

// The selection after a row was removed and the rows rebuilt: the last row when the old
// index is now past the end, otherwise unchanged (also when no rows are left).
long selection_after_remove(long selected, std::size_t new_row_count);

// The page that holds the selection. Applied when a removal moved the selection, so the
// screen never stays on an empty page past the end of the list.
long page_of(long selected, long items_per_page);

}  // namespace view

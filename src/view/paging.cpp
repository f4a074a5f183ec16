/*
 * Works out page size, page count and selection in whole numbers; page_rows gives at least 1, yet
 * page_count and page_of also take a non-positive size.
 */
#include "view/paging.h"

#include <algorithm>
#include <string>

#include "view/description.h"
#include "view/layout.h"

namespace view {

long floor_div(long dividend, long divisor) {
  const long quotient = dividend / divisor;
  // C++ division truncates towards zero, so a negative inexact quotient is one too high: -1 / 10
  // gives 0, the floor is -1.
  return (dividend % divisor != 0 && dividend < 0) ? quotient - 1 : quotient;
}

long page_count(std::size_t rows, long per_page) {
  if (per_page <= 0) return 1;
  const auto size = static_cast<std::size_t>(per_page);
  // Rounds up: 11 rows at 10 a page give (11 + 9) / 10 = 2; no rows give 0, raised to 1.
  return std::max(1L, static_cast<long>((rows + size - 1) / size));
}

long selection_after_remove(long selected, std::size_t new_row_count) {
  const long rows = static_cast<long>(new_row_count);
  if (rows > 0 && selected >= rows) return rows - 1;
  return selected;
}

long page_rows(const store::json::Value* setting, int height) {
  constexpr long DEFAULT_ROWS = 10;
  const long room = std::max(1L, static_cast<long>(height) - 2 - MAIN_LIST_TOP);
  long wanted = DEFAULT_ROWS;
  if (setting != nullptr && setting->is_string() && setting->as_string() == "fit") {
    // A blank row, then the description.
    wanted = room - 1 - DESCRIPTION_MIN_ROWS;
  } else if (setting != nullptr && setting->is_number() && setting->as_number().integer) {
    const std::string& digits = setting->as_number().digits;
    // Anything longer is more rows than any screen has.
    if (digits != "0" && digits.front() != '-')
      wanted = digits.size() < 6 ? std::stol(digits) : room;
  }
  // On a low screen the "fit" count can be zero or negative, so the lower bound is applied last.
  return std::max(1L, std::min(wanted, room));
}

long page_of(long selected, long items_per_page) {
  if (items_per_page <= 0 || selected < 0) return 0;
  return selected / items_per_page;
}

}  // namespace view

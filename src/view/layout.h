#pragma once
// Where things go on the main screen, worked out without a terminal: paging, the column
// width, the frame of the main screen as drawing steps, and the confirmation box.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "store/groups.h"
#include "view/rows.h"
#include "view/screen_text.h"

namespace view {

// Division rounded towards negative infinity; `divisor` must be positive.
long floor_div(long dividend, long divisor);

// Width of the name and folder columns of a file row: max(10, (W - 60) div 2).
int column_width(int screen_width);

// Pages needed for `rows` rows, at least 1; a non-positive `per_page` counts as one page.
long page_count(std::size_t rows, long per_page);

struct Selection {
  long selected = 0;
  long page = 0;
  bool operator==(const Selection&) const = default;
};

// One row down unless on the last row; the page follows when the selection reaches the
// first row of the next page.
Selection move_down(Selection selection, std::size_t row_count, long per_page);

// One row up unless on row 0; the page follows when the selection falls below the first
// row of the current page.
Selection move_up(Selection selection, long per_page);

// Everything one frame of the main screen shows, borrowed from the application's fields.
struct MainScreenState {
  const std::vector<ViewRow>& flat_view;
  const store::Groups& groups;  // for the file counts of group rows
  const std::set<std::string>& collapsed_groups;
  const std::optional<std::string>& last_opened;
  const std::string& sort_mode;
  const std::string& sort_order;
  const std::string& config_dir;
  const std::string& command_buffer;
  const std::string& search_buffer;
  const std::optional<std::string>& popup_message;
  long selected = 0;
  long page = 0;
  long items_per_page = 10;
  bool command_mode = false;
  bool search_mode = false;
};

// Follows links; a dangling link does not exist.
using ExistsFn = std::function<bool(const std::string& path)>;
// {time text, size text} of a file, as get_file_info gives them.
using FileInfoFn = std::function<std::pair<std::string, std::string>(const std::string& path)>;

// The drawing steps of one frame of an H x W main screen, in drawing order: title, previous
// file, sort and config-dir texts (both or neither), top rule, the current page's rows, bottom
// rule, footer, popup message. Each visible file row asks `exists` and `file_info` once.
Frame main_screen_frame(const MainScreenState& state, int height, int width, const ExistsFn& exists,
                        const FileInfoFn& file_info);

// A box on the screen: top-left corner and size.
struct PopupBox {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
  bool operator==(const PopupBox&) const = default;
};

// The confirmation box of an h x w screen: 5 x 50, centred at (h div 2 - 2, w div 2 - 25).
// Where that does not fit, the box shrinks to the screen (at most h rows, w columns) and
// moves just enough to lie wholly on it; on an empty screen its size is 0.
PopupBox confirm_box(int screen_height, int screen_width);

// The question as the box shows it: cut to the box width less 4 (46 for the 50-wide box).
std::string confirm_question_text(const std::string& question, int box_width);

// The answer line, "y = confirm   n / esc = cancel", cut the same way on a narrow box.
std::string confirm_hint_text(int box_width);

}  // namespace view

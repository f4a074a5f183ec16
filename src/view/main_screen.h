#pragma once
// The main screen, worked out without a terminal: the column width, and one frame of the
// list as drawing steps.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/config.h"
#include "view/description.h"
#include "view/frame.h"
#include "view/rows.h"

namespace view {

// The state of the list on screen that is not saved: its rows, the selection and page, the
// open command or search line, the pending message and the picker's start folder.
struct ListState {
  Rows flat_view;
  long selected = 0;
  long page = 0;
  long items_per_page = 10;
  bool command_mode = false;
  bool search_mode = false;
  std::string command_buffer;
  std::string search_buffer;
  std::optional<std::string> popup_message;
  std::string config_dir;
  // What the rows under the list say; refreshed by the application when the selection or
  // the rows change, so a frame reads no file and no history.
  Described described;
  // What the last check of a file said, for each file whose check did not pass.
  std::map<std::string, CheckNote> checks;
};

// Width of the name and folder columns of a file row: max(10, (W - 60) div 2).
int column_width(int screen_width);

// {time text, size text} of a file, as file_row_info gives them: nothing when it is not there
// (a dangling link included).
using FileInfoFn =
    std::function<std::optional<std::pair<std::string, std::string>>(const std::string& path)>;

// The previous-file text, "previous: {NAME}", in at most `room` characters: a longer one keeps
// "previous: {" and as much of the name as fits, then "…}".
std::string previous_text_within(const std::optional<std::string>& last_opened, long room);

// The drawing steps of one frame of an H x W main screen, in drawing order: title, previous
// file, sort and config-dir texts (both or neither), top rule, the current page's rows, bottom
// rule, the description under the list (where at least DESCRIPTION_MIN_ROWS rows are free
// between the page and the bottom rule, leaving one blank, and never on the message's row),
// footer, popup message. Each visible file row asks `file_info` once.
Frame main_screen_frame(const store::SavedState& saved, const ListState& list, int height,
                        int width, const FileInfoFn& file_info);

}  // namespace view

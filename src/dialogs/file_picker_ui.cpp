#include <curses.h>

#include "dialogs/file_picker.h"
#include "view/draw_ui.h"
#include "view/screen_ui.h"

namespace dialogs {

std::optional<std::string> FilePicker::run(WINDOW* window, const view::ColorMap& colors) {
  load_entries();
  // A terminal that cannot hide the cursor leaves it showing; the picker works either way.
  curs_set(0);
  for (;;) {
    werase(window);
    int h = 0;
    int w = 0;
    getmaxyx(window, h, w);
    scroll_into_view(h);
    view::put_all(window, frame(h, w), colors);
    wrefresh(window);
    // The input wait set by the main loop still holds; a timeout is ERR, which is no key.
    const PickerKeyResult result = handle_key(view::read_key(window));
    if (result.kind == PickerKeyResult::Kind::cancel) return std::nullopt;
    if (result.kind == PickerKeyResult::Kind::chosen) return result.path;
  }
}

}  // namespace dialogs

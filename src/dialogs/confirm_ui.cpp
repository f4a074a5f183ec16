#include "dialogs/confirm_ui.h"

#include <curses.h>

#include <memory>

#include "common/keys.h"
#include "common/text.h"
#include "view/draw_ui.h"
#include "view/screen_ui.h"

namespace dialogs {

namespace {

struct WindowDeleter {
  void operator()(WINDOW* window) const { delwin(window); }
};

}  // namespace

bool confirm_popup(WINDOW* window, const std::string& question, const view::ColorMap& colors,
                   bool whole, const std::function<void()>& redraw_under) {
  for (;;) {
    int height = 0;
    int width = 0;
    getmaxyx(window, height, width);
    const PopupBox area =
        confirm_box(height, width, whole ? static_cast<long>(common::char_count(question)) : 0);
    // A screen too small for a box still takes the answer; only the box is missing.
    const std::unique_ptr<WINDOW, WindowDeleter> popup(
        newwin(area.height, area.width, area.top, area.left));
    if (popup) {
      box(popup.get(), 0, 0);
      view::put_all(popup.get(), confirm_frame(question, area.width), colors);
      wrefresh(popup.get());
    }
    int key = common::keys::NONE;
    while ((key = view::read_key(window)) != common::keys::RESIZE) {
      const Answer answer = answer_for(key);
      if (answer != Answer::none) return answer == Answer::yes;
    }
    // The screen under the question is laid out anew for the new size, then the box on it.
    redraw_under();
  }
}

}  // namespace dialogs

#include "dialogs/confirm_ui.h"

#include <curses.h>

#include <memory>

#include "common/keys.h"
#include "common/text.h"
#include "view/screen_ui.h"

namespace dialogs {

namespace {

// Shows the box of `question` (with `hint` under it, or the yes/no line) and reads keys until
// `answers` takes one. A resize lays the screen under it out anew, then the box on it.
int ask(WINDOW* window, const std::string& question, const std::string& hint,
        const view::ColorMap& colors, bool whole, const std::function<void()>& redraw_under,
        const std::function<bool(int)>& answers) {
  for (;;) {
    {
      int height = 0;
      int width = 0;
      getmaxyx(window, height, width);
      const PopupBox area =
          confirm_box(height, width, whole ? static_cast<long>(common::char_count(question)) : 0);
      // A screen too small for a box still takes the answer; only the box is missing.
      const std::unique_ptr<WINDOW, int (*)(WINDOW*)> popup(
          newwin(area.height, area.width, area.top, area.left), delwin);
      if (popup) {
        box(popup.get(), 0, 0);
        view::put_all(popup.get(), confirm_frame(question, area.width, hint), colors);
        wrefresh(popup.get());
      }
      int key = common::keys::NONE;
      while ((key = view::read_key(window)) != common::keys::RESIZE) {
        if (answers(key)) return key;
      }
    }
    redraw_under();
  }
}

}  // namespace

char choice_popup(WINDOW* window, const std::string& question, const std::string& answers,
                  const view::ColorMap& colors, const std::function<void()>& redraw_under) {
  const std::size_t dash = question.rfind(" \xE2\x80\x94 ");
  const std::string hint = dash == std::string::npos ? answers : question.substr(dash + 5);
  return static_cast<char>(
      ask(window, question.substr(0, dash), hint, colors, true, redraw_under, [&](int key) {
        return key > 0 && key < 128 && answers.find(static_cast<char>(key)) != std::string::npos;
      }));
}

bool confirm_popup(WINDOW* window, const std::string& question, const view::ColorMap& colors,
                   bool whole, const std::function<void()>& redraw_under) {
  return answer_for(ask(window, question, {}, colors, whole, redraw_under,
                        [](int key) { return answer_for(key) != Answer::none; })) == Answer::yes;
}

}  // namespace dialogs

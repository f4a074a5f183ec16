#include "dialogs/confirm_ui.h"

#include <curses.h>

#include <memory>

#include "common/text.h"
#include "view/draw_ui.h"
#include "view/screen_ui.h"

namespace dialogs {

namespace {

struct WindowDeleter {
  void operator()(WINDOW* window) const { delwin(window); }
};

using Popup = std::unique_ptr<WINDOW, WindowDeleter>;

// A screen too small for a box still takes the answer; only the box is missing.
Popup show_box(WINDOW* window, const std::string& question, const std::string& hint,
               const view::ColorMap& colors, bool whole) {
  int height = 0;
  int width = 0;
  getmaxyx(window, height, width);
  const PopupBox area =
      confirm_box(height, width, whole ? static_cast<long>(common::char_count(question)) : 0);
  Popup popup(newwin(area.height, area.width, area.top, area.left));
  if (popup) {
    box(popup.get(), 0, 0);
    view::put_all(popup.get(), confirm_frame(question, area.width, hint), colors);
    wrefresh(popup.get());
  }
  return popup;
}

}  // namespace

char choice_popup(WINDOW* window, const std::string& question, const std::string& answers,
                  const view::ColorMap& colors) {
  const std::size_t dash = question.rfind(" \xE2\x80\x94 ");
  const std::string hint = dash == std::string::npos ? answers : question.substr(dash + 5);
  const Popup popup = show_box(window, question.substr(0, dash), hint, colors, true);
  for (;;) {
    const int key = view::read_key(window);
    if (key > 0 && key < 128 && answers.find(static_cast<char>(key)) != std::string::npos) {
      return static_cast<char>(key);
    }
  }
}

bool confirm_popup(WINDOW* window, const std::string& question, const view::ColorMap& colors,
                   bool whole) {
  const Popup popup = show_box(window, question, {}, colors, whole);
  for (;;) {
    const Answer answer = answer_for(view::read_key(window));
    if (answer != Answer::none) return answer == Answer::yes;
  }
}

}  // namespace dialogs

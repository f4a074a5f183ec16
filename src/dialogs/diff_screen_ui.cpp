/*
 * Runs the diff screen as a loop: each turn fits the view to the window, draws it, and waits for a
 * key, until one gives an action.
 */
#include <curses.h>

#include "dialogs/diff_screen.h"
#include "view/draw_ui.h"
#include "view/screen_ui.h"

namespace dialogs {

DiffScreen::Action DiffScreen::run(WINDOW* window, const view::ColorMap& colors) {
  for (;;) {
    int h = 0;
    int w = 0;
    getmaxyx(window, h, w);
    fit_to(h);
    werase(window);
    view::put_all(window, frame(h, w), colors);
    wrefresh(window);
    getmaxyx(window, h, w);
    const Action action = handle_key(view::read_key(window), h);
    if (action != Action::none) return action;
  }
}

}  // namespace dialogs

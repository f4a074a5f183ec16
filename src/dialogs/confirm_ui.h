#pragma once
// The confirmation box on the terminal.

#include <curses.h>

#include <functional>
#include <string>

#include "dialogs/confirm.h"
#include "view/frame.h"

namespace dialogs {

// Shows the question in a box over the screen and reads keys from `window` until one
// answers; true for yes. A resize calls `redraw_under` to lay the screen out anew, then draws
// the box again on it.
bool confirm_popup(WINDOW* window, const std::string& question, const view::ColorMap& colors,
                   bool whole, const std::function<void()>& redraw_under);

// Shows the question whole, the part after its last " — " (what each answer does) on a line
// of its own under it, and reads keys from `window` until one of the letters of `answers` is
// typed; gives it. A resize calls `redraw_under` as confirm_popup does.
char choice_popup(WINDOW* window, const std::string& question, const std::string& answers,
                  const view::ColorMap& colors, const std::function<void()>& redraw_under);

}  // namespace dialogs

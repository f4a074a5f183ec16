#pragma once
// The confirmation box on the terminal.

#include <curses.h>

#include <functional>
#include <string>

#include "dialogs/confirm.h"
#include "view/roles.h"

namespace dialogs {

// Shows the question in a box over the screen and reads keys from `window` until one
// answers; true for yes. A resize calls `redraw_under` to lay the screen out anew, then draws
// the box again on it.
bool confirm_popup(WINDOW* window, const std::string& question, const view::ColorMap& colors,
                   bool whole, const std::function<void()>& redraw_under);

}  // namespace dialogs

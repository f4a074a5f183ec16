#pragma once
// The confirmation box on the terminal.

#include <curses.h>

#include <string>

#include "dialogs/confirm.h"
#include "view/roles.h"

namespace dialogs {

// Shows the question in a box over the screen and reads keys from `window` until one
// answers; true for yes.
bool confirm_popup(WINDOW* window, const std::string& question, const view::ColorMap& colors,
                   bool whole);

}  // namespace dialogs

#pragma once
// The confirmation box on the terminal.

#include <string>

#include "dialogs/confirm.h"
#include "view/roles.h"

typedef struct _win_st WINDOW;

namespace dialogs {

// Shows the question in a box over the screen and reads keys from `window` until one
// answers; true for yes.
bool confirm(WINDOW* window, const std::string& question, const view::ColorMap& colors);

}  // namespace dialogs

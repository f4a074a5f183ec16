#pragma once
// The loop every full-screen dialog runs on the terminal: a whole frame, then a key, until
// the dialog says it is done. The dialogs themselves are plain logic.

#include <curses.h>

#include <functional>

#include "view/frame.h"

namespace view {

// Runs a dialog on `window` with the main loop's input wait until it is done: `frame` gives
// its frame for a screen of h rows and w columns, keeping the view on the list first, and
// `handle_key` acts on one key (or keys::NONE) on a screen of h rows, true once it is done.
void run_screen(WINDOW* window, const ColorMap& colors,
                const std::function<Frame(int h, int w)>& frame,
                const std::function<bool(int key, int h)>& handle_key);

}  // namespace view

#pragma once
// The one place that copies screen lines to the terminal.

#include <curses.h>

#include "view/frame.h"

namespace view {

// Writes every step of a frame in order, in its role's attribute from the map, each on its
// own: a write the terminal refuses ends only its step. Text is made printable first, so a
// file name cannot move the cursor.
void put_all(WINDOW* window, const Frame& frame, const ColorMap& colors);

}  // namespace view

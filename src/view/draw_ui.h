#pragma once
// The one place that copies screen lines to the terminal.

#include <curses.h>

#include "view/frame.h"

namespace view {

// The role's attribute from the map; a missing role falls back to reverse video for
// "highlight" and to no attribute for the others.
attr_t attribute_for(const ColorMap& colors, Role role);

// Writes one step; a write the terminal refuses ends only this step. Text is made
// printable first, so a file name cannot move the cursor.
void put(WINDOW* window, const ScreenText& item, const ColorMap& colors);

// Writes every step of a frame in order, each on its own.
void put_all(WINDOW* window, const Frame& frame, const ColorMap& colors);

}  // namespace view

#pragma once
// Setting up the terminal's colors from the settings; needs screen mode.

#include "store/json.h"
#include "view/roles.h"

namespace view {

// Resolves the "colors" settings object on the terminal, defines color pairs 1..4 and gives
// the colors map with all four roles. Without terminal colors, or with NO_COLOR set and not
// empty, it defines nothing and marks roles by reverse video and bold alone.
ColorMap init_colors(const store::json::Object& colors);

}  // namespace view

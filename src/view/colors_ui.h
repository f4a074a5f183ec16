#pragma once
// Setting up the terminal's colors from the settings; needs screen mode.

#include "store/json.h"
#include "view/roles.h"

namespace view {

// Resolves the "colors" settings object on the terminal, defines the color pairs and gives
// the colors map with every role. Without terminal colors, or with NO_COLOR set and not
// empty, it defines nothing and marks roles by reverse video and bold alone.
ColorMap init_colors(const store::json::Object& colors);

}  // namespace view

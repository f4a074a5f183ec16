#pragma once
// The color settings turned into color pairs and attributes by role. The terminal itself is
// reached through ColorTerminal, so every rule here runs without one.

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "store/json.h"
#include "view/frame.h"

namespace view {

// Color names in any letter case, and the terminal color each stands for (-1: the terminal's
// own color). The last four are other names for basic colors.
inline constexpr std::array<std::pair<std::string_view, int>, 13> NAMED_COLORS = {{
    {"black", 0},
    {"red", 1},
    {"green", 2},
    {"yellow", 3},
    {"blue", 4},
    {"magenta", 5},
    {"cyan", 6},
    {"white", 7},
    {"default", -1},
    {"lavender", 6},
    {"pink", 5},
    {"orange", 3},
    {"purple", 5},
}};

// What the color set-up needs from the terminal.
class ColorTerminal {
 public:
  virtual ~ColorTerminal() = default;
  virtual bool has_colors() = 0;
  virtual bool can_change_color() = 0;
  // Redefines color `number` from red, green, blue on a 0..1000 scale; false when refused.
  virtual bool define_color(int number, int red, int green, int blue) = 0;
  // Defines pair `number`: its attribute bits, or nothing when the terminal refuses.
  virtual std::optional<unsigned> define_pair(int number, int foreground, int background) = 0;

  unsigned reverse = 0;  // the attribute bits of reverse video and bold
  unsigned bold = 0;
};

// The colors map, always with every role, from the "colors" settings object. "fg", "bg",
// "highlight" and "group" are resolved in that order, a missing key reading as "default";
// then "added" and "removed" (the diff screen's lines, and "added" the picker's mark of a
// tracked file), green and red unless named; other keys ("border" among them) are not looked
// at. A color name gives its color. "#rrggbb" (any number of leading '#', then exactly six hex
// digits), where the terminal can redefine colors and accepts it, gives a custom color
// numbered from 16 upward in the order resolved; a refused one leaves its number free.
// Anything else gives -1. Pairs 1..6 hold fg, highlight, group, red, added and removed, each
// on bg: normal = pair 1, highlight = pair 2 reversed, group = pair 3 bold, error = pair 4,
// added = pair 5, removed = pair 6, failing = pair 4 bold; the role of a refused pair goes
// without color. A terminal without colors, or `no_color` (NO_COLOR's value, or null) set and
// not empty, defines nothing and marks roles by reverse video and bold alone.
ColorMap color_map(const store::json::Object& colors, ColorTerminal& terminal,
                   const char* no_color);

}  // namespace view

#pragma once
// The color settings turned into terminal color numbers and attributes by role. The terminal
// itself is reached through ColorTerminal, so every rule here runs without one.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "store/json.h"
#include "view/roles.h"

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

inline constexpr int TERMINAL_COLOR = -1;
inline constexpr int COLOR_NUMBER_RED = 1;
inline constexpr int COLOR_NUMBER_GREEN = 2;
inline constexpr int FIRST_CUSTOM_COLOR = 16;

// Red, green, blue on the terminal's 0..1000 scale from "#rrggbb" (any number of leading
// '#'); nothing unless exactly six hex digits remain.
std::optional<std::array<int, 3>> hex_to_curses(std::string_view text);

// What color resolution needs from the terminal.
class ColorTerminal {
 public:
  virtual ~ColorTerminal() = default;
  virtual bool can_change_color() = 0;
  // Redefines color `number`; false when the terminal refuses.
  virtual bool define_color(int number, int red, int green, int blue) = 0;
};

// Turns color values into terminal color numbers, defining custom colors from 16 upward
// in the order the values are resolved.
class ColorResolver {
 public:
  explicit ColorResolver(ColorTerminal& terminal) : terminal_(terminal) {}

  // A color name gives its color; a hex value, where the terminal can redefine colors and
  // accepts the definition, a new custom color; anything else (absent included) gives -1.
  int resolve(const store::json::Value* value);

  // The number the next hex value will take.
  int next_custom() const { return next_custom_; }

 private:
  ColorTerminal& terminal_;
  int next_custom_ = FIRST_CUSTOM_COLOR;
};

// The colors of the settings keys, resolved.
struct RoleColors {
  int fg = TERMINAL_COLOR;
  int bg = TERMINAL_COLOR;
  int highlight = TERMINAL_COLOR;
  int group = TERMINAL_COLOR;
  int added = COLOR_NUMBER_GREEN;
  int removed = COLOR_NUMBER_RED;
  bool operator==(const RoleColors&) const = default;
};

// Resolves "fg", "bg", "highlight", "group" in that order, a missing key reading as
// "default"; then "added" and "removed", the diff screen's lines (and "added" the picker's
// mark of a tracked file), which are green and red unless the settings name them. Other keys
// ("border" among them) are not looked at.
RoleColors resolve_roles(const store::json::Object& colors, ColorResolver& resolver);

struct ColorPair {
  int number = 0;
  int foreground = TERMINAL_COLOR;
  int background = TERMINAL_COLOR;
  bool operator==(const ColorPair&) const = default;
};

inline constexpr std::size_t PAIR_COUNT = 6;

// Pairs 1..6: fg, highlight, group, red, added and removed, each on bg.
std::array<ColorPair, PAIR_COUNT> color_pairs(const RoleColors& colors);

// The terminal's attribute bits, as the terminal layer knows them. A pair that could not be
// set up is absent, and its role does without color.
struct AttributeBits {
  std::array<std::optional<unsigned>, PAIR_COUNT> pairs;  // attributes of pairs 1..6
  unsigned reverse = 0;
  unsigned bold = 0;
};

// The colors map, always with every role: normal = pair 1, highlight = pair 2 reversed,
// group = pair 3 bold, error = pair 4, added = pair 5, removed = pair 6, failing = pair 4 bold.
ColorMap color_map(const AttributeBits& bits);

// Whether to use colors at all: the terminal must have them and NO_COLOR must be unset or
// empty (`no_color` is its value, or null).
bool colors_wanted(bool terminal_has_colors, const char* no_color);

}  // namespace view

#include "view/colors_ui.h"

#include <curses.h>

#include <climits>
#include <cstdlib>

#include "view/colors.h"

namespace view {

static_assert(COLOR_BLACK == 0 && COLOR_RED == COLOR_NUMBER_RED &&
                  COLOR_GREEN == COLOR_NUMBER_GREEN && COLOR_YELLOW == 3 && COLOR_BLUE == 4 &&
                  COLOR_MAGENTA == 5 && COLOR_CYAN == 6 && COLOR_WHITE == 7,
              "NAMED_COLORS holds the ncurses color numbers");

namespace {

class CursesTerminal final : public ColorTerminal {
 public:
  bool can_change_color() override { return ::can_change_color(); }
  bool define_color(int number, int red, int green, int blue) override {
    if (number > SHRT_MAX) return false;
    return init_color(static_cast<short>(number), static_cast<short>(red),
                      static_cast<short>(green), static_cast<short>(blue)) == OK;
  }
};

}  // namespace

ColorMap init_colors(const store::json::Object& colors) {
  AttributeBits bits;
  bits.reverse = A_REVERSE;
  bits.bold = A_BOLD;
  if (!colors_wanted(has_colors(), std::getenv("NO_COLOR"))) {
    // Screen mode has started color support, which makes every plain cell white on black;
    // without colors the terminal's own ones must show, so pair 0 goes back to them.
    use_default_colors();
    return color_map(bits);
  }

  start_color();
  // Refused where the terminal cannot go back to its own colors; the pairs that then use -1
  // are refused in turn and their roles go without color.
  use_default_colors();
  CursesTerminal terminal;
  ColorResolver resolver(terminal);
  const RoleColors roles = resolve_roles(colors, resolver);
  for (const ColorPair& pair : color_pairs(roles)) {
    if (init_pair(static_cast<short>(pair.number), static_cast<short>(pair.foreground),
                  static_cast<short>(pair.background)) == OK) {
      bits.pairs[static_cast<std::size_t>(pair.number - 1)] =
          static_cast<unsigned>(COLOR_PAIR(pair.number));
    }
  }
  return color_map(bits);
}

}  // namespace view

#include "view/draw_ui.h"

#include "common/text.h"

namespace view {

attr_t attribute_for(const ColorMap& colors, Role role) {
  const auto it = colors.find(role);
  if (it != colors.end()) return static_cast<attr_t>(it->second);
  return role == Role::highlight ? A_REVERSE : A_NORMAL;
}

void put(WINDOW* window, const ScreenText& item, const ColorMap& colors) {
  const std::string text = common::printable(item.text);
  const attr_t attr = attribute_for(colors, item.role);
  wattrset(window, attr);
  // mvwaddstr refuses a start outside the window and stops at the bottom-right corner;
  // either way only this step is lost.
  mvwaddstr(window, item.row, item.col, text.c_str());
  wattrset(window, A_NORMAL);
}

void put_all(WINDOW* window, const Frame& frame, const ColorMap& colors) {
  for (const ScreenText& item : frame) put(window, item, colors);
}

}  // namespace view

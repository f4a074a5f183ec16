#include "view/draw_ui.h"

#include "common/text.h"

namespace view {

void put_all(WINDOW* window, const Frame& frame, const ColorMap& colors) {
  for (const ScreenText& item : frame) {
    // A role missing from the map: reverse video for "highlight", no attribute for the others.
    const auto found = colors.find(item.role);
    wattrset(window, found != colors.end()          ? static_cast<attr_t>(found->second)
                     : item.role == Role::highlight ? A_REVERSE
                                                    : A_NORMAL);
    // mvwaddstr refuses a start outside the window and stops at the bottom-right corner;
    // either way only this step is lost.
    mvwaddstr(window, item.row, item.col, common::printable(item.text).c_str());
  }
  wattrset(window, A_NORMAL);
}

}  // namespace view

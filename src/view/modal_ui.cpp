#include "view/modal_ui.h"

#include "view/draw_ui.h"
#include "view/screen_ui.h"

namespace view {

void run_screen(WINDOW* window, const ColorMap& colors, ModalScreen& screen) {
  for (;;) {
    int h = 0;
    int w = 0;
    getmaxyx(window, h, w);
    const Frame frame = screen.frame(h, w);
    werase(window);
    put_all(window, frame, colors);
    wrefresh(window);
    const int key = read_key(window);
    getmaxyx(window, h, w);  // a resize is seen at the new size
    if (screen.handle_key(key, h)) return;
  }
}

}  // namespace view

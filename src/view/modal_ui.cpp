/*
 * Alternates drawing and key reading, so whatever handle_key changes shows in the next frame.
 */
#include "view/modal_ui.h"

#include "view/draw_ui.h"
#include "view/screen_ui.h"

namespace view {

void run_screen(WINDOW* window, const ColorMap& colors,
                const std::function<Frame(int h, int w)>& frame,
                const std::function<bool(int key, int h)>& handle_key) {
  for (;;) {
    int h = 0;
    int w = 0;
    getmaxyx(window, h, w);
    const Frame shown = frame(h, w);
    // Clears only the window's buffer; the terminal is updated at wrefresh, so no blank screen
    // flashes between frames.
    werase(window);
    put_all(window, shown, colors);
    wrefresh(window);
    const int key = read_key(window);
    getmaxyx(window, h, w);  // a resize is seen at the new size
    if (handle_key(key, h)) return;
  }
}

}  // namespace view

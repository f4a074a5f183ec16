#pragma once
// The loop every full-screen dialog runs on the terminal: a whole frame, then a key, until
// the dialog says it is done. The dialogs themselves are plain logic.

#include <curses.h>

#include "view/frame.h"

namespace view {

class ModalScreen {
 public:
  virtual ~ModalScreen() = default;
  // The frame for a screen of h rows and w columns; keeps the view on the list first.
  virtual Frame frame(int h, int w) = 0;
  // Acts on one key (or keys::NONE) on a screen of h rows; true once the dialog is done.
  virtual bool handle_key(int key, int h) = 0;
};

// Runs `screen` on `window` with the main loop's input wait until it is done.
void run_screen(WINDOW* window, const ColorMap& colors, ModalScreen& screen);

}  // namespace view

#include "view/screen_ui.h"

#include <cstdlib>
#include <stdexcept>

namespace view {

namespace {
// ncurses waits up to a second after Esc for the rest of an escape sequence; a short
// wait makes Esc act at once while arrow keys still arrive whole.
constexpr int kEscapeDelayMs = 25;
}  // namespace

ScreenSession::ScreenSession() {
  window_ = initscr();
  if (window_ == nullptr) throw std::runtime_error("cannot start screen mode");
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(kEscapeDelayMs);
  noecho();
  cbreak();
  keypad(window_, TRUE);
  start_color();  // a terminal without colors refuses; the color set-up copes
}

ScreenSession::~ScreenSession() {
  keypad(window_, FALSE);
  echo();
  nocbreak();
  endwin();
}

ScreenSession::Suspended::Suspended() { endwin(); }

ScreenSession::Suspended::~Suspended() {
  // Whatever ran meanwhile drew over the screen: the next refresh sends all of it again.
  clearok(curscr, TRUE);
  doupdate();
}

}  // namespace view

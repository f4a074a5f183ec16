#pragma once
// Screen mode as a resource: the constructor enters it, the destructor leaves it, so the
// terminal is restored on every way out. Every key of every screen is read through it, so a
// lost terminal, a termination signal or Ctrl-Z is seen wherever the program waits.

#include <curses.h>

#include <cstddef>
#include <optional>
#include <string>

#include "common/signals.h"

namespace view {

// How long a key read waits before it gives up and the screen is drawn again.
inline constexpr int INPUT_WAIT_MS = 100;

// Why the terminal named by TERM cannot hold our screens ("cannot use terminal "NAME": ..."),
// or nothing when it can. Looks the terminal up without writing anything to it.
std::optional<std::string> terminal_refusal();

class ScreenSession {
 public:
  // Throws common::StartupError when the terminal cannot be set up.
  ScreenSession();
  ~ScreenSession();
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  WINDOW* window() const { return window_; }

  // The terminal handed over for the guard's lifetime, to a program that runs on it (the
  // editor) or to a plain prompt: screen mode is left when it starts and resumed, with the
  // whole screen painted again, when it ends. Meanwhile Ctrl-Z stops us with that program,
  // and nothing of ours is drawn.
  class Suspended {
   public:
    Suspended();
    ~Suspended();
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;

   private:
    common::StopsAtOnce stops_;
  };

 private:
  SCREEN* screen_ = nullptr;
  WINDOW* window_ = nullptr;
};

// The next key from `window`, or common::keys::NONE when the input wait passed without one. Ends
// the program (Terminated) on a termination signal or a terminal that is gone, and suspends it on
// Ctrl-Z, giving NONE once it is back so the caller draws again.
int read_key(WINDOW* window);

// Stops the program as Ctrl-Z asked, if it did, with the terminal restored meanwhile; true
// once it is back.
bool suspend_if_asked();

// Throws away every key waiting on the terminal, read by us or not.
void discard_pending_input();

// The next refresh sends the whole screen, not only what changed: for a screen that may have
// been drawn over.
void repaint_all();

}  // namespace view

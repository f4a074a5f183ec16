#pragma once
// Screen mode as a resource: the constructor enters it, the destructor leaves it, so the
// terminal is restored on every way out.

#include <curses.h>

namespace view {

class ScreenSession {
 public:
  ScreenSession();
  ~ScreenSession();
  ScreenSession(const ScreenSession&) = delete;
  ScreenSession& operator=(const ScreenSession&) = delete;

  WINDOW* window() const { return window_; }

  // The terminal handed over for the guard's lifetime, to a program that runs on it (the
  // editor) or to a plain prompt: screen mode is left when it starts and resumed, with the
  // whole screen painted again, when it ends.
  class Suspended {
   public:
    Suspended();
    ~Suspended();
    Suspended(const Suspended&) = delete;
    Suspended& operator=(const Suspended&) = delete;
  };

 private:
  WINDOW* window_ = nullptr;
};

}  // namespace view

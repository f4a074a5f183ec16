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

 private:
  WINDOW* window_ = nullptr;
};

}  // namespace view

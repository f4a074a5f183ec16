#pragma once
// How far a long piece of work has come, shown over the current screen.

#include <curses.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "safety/progress.h"
#include "view/roles.h"

namespace view {

// Shows a progress line once the work has taken 0.2 s, at most ten times a second. Meanwhile
// Ctrl-Z suspends the program and the work goes on after fg; once the line shows, keys are
// read and thrown away but Esc, which asks the work to stop.
// The screen's own frame covers the line again at the next redraw.
class ProgressShown {
 public:
  ProgressShown(WINDOW* window, const ColorMap& colors);

  // Shows the progress line of `stage` ("DOING NAME: NN%") when it is time; false once Esc
  // has been pressed. Keys are read through read_key; a termination signal or a lost
  // terminal ends a pass that `may_stop`, and waits for the end of one that may not.
  bool report(safety::Stage stage, const std::string& name, std::uint64_t done, std::uint64_t total,
              bool may_stop);

  // Whether the line was shown: keys may have been typed at it since.
  bool was_shown() const { return shown_once_; }

 private:
  using Clock = std::chrono::steady_clock;
  WINDOW* window_;
  const ColorMap& colors_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point shown_{};
  bool escaped_ = false;
  bool shown_once_ = false;
};

}  // namespace view

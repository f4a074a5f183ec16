#pragma once
// The terminal side of the screens. Screen mode as a resource: the constructor enters it, the
// destructor leaves it, so the terminal is restored on every way out. Every key of every
// screen is read through read_key, so a lost terminal, a termination signal or Ctrl-Z is seen
// wherever the program waits.

#include <curses.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/signals.h"
#include "safety/progress.h"
#include "store/json.h"
#include "view/frame.h"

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

// Throws away every key waiting on the terminal, read by us or not.
void discard_pending_input();

// The next refresh sends the whole screen, not only what changed: for a screen that may have
// been drawn over.
void repaint_all();

// Resolves the "colors" settings object on the terminal (see color_map) and gives the colors
// map with every role.
ColorMap init_colors(const store::json::Object& colors);

// The one place that copies screen lines to the terminal. Writes every step of a frame in
// order, in its role's attribute from the map, each on its own: a write the terminal refuses
// ends only its step. Text is made printable first, so a file name cannot move the cursor.
void put_all(WINDOW* window, const Frame& frame, const ColorMap& colors);

// The loop every full-screen dialog runs: a whole frame, then a key, until the dialog says it
// is done. `frame` gives its frame for a screen of h rows and w columns, keeping the view on
// the list first, and `handle_key` acts on one key (or keys::NONE) on a screen of h rows, true
// once it is done.
void run_screen(WINDOW* window, const ColorMap& colors,
                const std::function<Frame(int h, int w)>& frame,
                const std::function<bool(int key, int h)>& handle_key);

// How far a long piece of work has come, over the current screen: a progress line once the
// work has taken 0.2 s, at most ten times a second. Meanwhile Ctrl-Z suspends the program and
// the work goes on after fg; once the line shows, keys are read and thrown away but Esc, which
// asks the work to stop. The screen's own frame covers the line again at the next redraw.
class ProgressShown {
 public:
  ProgressShown(WINDOW* window, const ColorMap& colors) : window_(window), colors_(colors) {}

  // Shows the progress line of `stage` ("DOING NAME: NN%") when it is time; false once Esc
  // has been pressed. A termination signal or a lost terminal ends a pass that `may_stop`,
  // and waits for the end of one that may not.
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

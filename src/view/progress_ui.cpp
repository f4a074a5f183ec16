#include "view/progress_ui.h"

#include "common/keys.h"
#include "common/signals.h"
#include "view/draw_ui.h"
#include "view/layout.h"
#include "view/screen_ui.h"

namespace view {

namespace {

using namespace std::chrono_literals;

// Work shorter than this never shows a line: a flash would only distract.
constexpr auto SHOW_AFTER = 200ms;
constexpr auto SHOW_EVERY = 100ms;

}  // namespace

ProgressShown::ProgressShown(WINDOW* window, const ColorMap& colors)
    : window_(window), colors_(colors) {}

bool ProgressShown::report(safety::Stage stage, const std::string& name, std::uint64_t done,
                           std::uint64_t total, bool may_stop) {
  // Heard at once, shown or not: the work goes on after fg.
  suspend_if_asked();
  const Clock::time_point now = Clock::now();
  if (window_ == nullptr || now - started_ < SHOW_AFTER || now - shown_ < SHOW_EVERY) {
    return !escaped_;
  }
  shown_ = now;
  shown_once_ = true;
  bool resized = false;
  // Keys typed meanwhile are looked at without waiting, through the one key reader so that
  // Ctrl-Z, a termination signal and a lost terminal are heard; only Esc means anything here.
  nodelay(window_, TRUE);
  try {
    for (int key = read_key(window_); key != common::keys::NONE; key = read_key(window_)) {
      if (key == common::keys::ESCAPE) escaped_ = true;
      if (key == common::keys::RESIZE) resized = true;
    }
  } catch (const common::Terminated&) {
    wtimeout(window_, INPUT_WAIT_MS);
    // A pass that must not stop halfway runs to its end; the signal is still pending, and the
    // end of the pass acts on it.
    if (may_stop) throw;
  }
  wtimeout(window_, INPUT_WAIT_MS);
  int height = 0;
  int width = 0;
  getmaxyx(window_, height, width);
  // The frame under the line was drawn for the old size: a clean screen rather than an old
  // line left beside the new.
  if (resized) werase(window_);
  put_all(window_, centred_message(progress_line(stage, name, done, total), height, width),
          colors_);
  wrefresh(window_);
  return !escaped_;
}

}  // namespace view

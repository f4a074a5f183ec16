#include "view/progress_ui.h"

#include "common/keys.h"
#include "view/draw_ui.h"
#include "view/main_screen.h"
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

bool ProgressShown::report(const std::string& doing, const std::string& name,
                           std::uint64_t done, std::uint64_t total) {
  const Clock::time_point now = Clock::now();
  if (window_ == nullptr || now - started_ < SHOW_AFTER || now - shown_ < SHOW_EVERY) {
    return !escaped_;
  }
  shown_ = now;
  // Keys typed meanwhile are looked at without waiting; only Esc means anything here.
  nodelay(window_, TRUE);
  for (int key = wgetch(window_); key != keys::NONE; key = wgetch(window_)) {
    if (key == keys::ESCAPE) escaped_ = true;
  }
  wtimeout(window_, INPUT_WAIT_MS);
  int height = 0;
  int width = 0;
  getmaxyx(window_, height, width);
  put(window_, centred_message(progress_text(doing, name, done, total), height, width), colors_);
  wrefresh(window_);
  return !escaped_;
}

}  // namespace view

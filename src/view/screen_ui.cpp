#include "view/screen_ui.h"

#include <poll.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>

#include "common/keys.h"
#include "common/result.h"
#include "common/signals.h"
#include "common/text.h"
#include "view/colors.h"
#include "view/layout.h"

namespace view {

namespace {
// ncurses waits up to a second after Esc for the rest of an escape sequence; a short
// wait makes Esc act at once while arrow keys still arrive whole.
constexpr int kEscapeDelayMs = 25;

// A terminal whose other side has gone: its reads end at once with an error or nothing.
bool terminal_lost() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) < 0) return false;
  return (input.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool has_capability(const char* name) {
  const char* value = tigetstr(name);
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

static_assert(COLOR_BLACK == 0 && COLOR_RED == 1 && COLOR_GREEN == 2 && COLOR_YELLOW == 3 &&
                  COLOR_BLUE == 4 && COLOR_MAGENTA == 5 && COLOR_CYAN == 6 && COLOR_WHITE == 7,
              "NAMED_COLORS holds the ncurses color numbers");

class CursesColors final : public ColorTerminal {
 public:
  CursesColors() {
    reverse = A_REVERSE;
    bold = A_BOLD;
  }
  bool has_colors() override { return ::has_colors(); }
  bool can_change_color() override { return ::can_change_color(); }
  bool define_color(int number, int red, int green, int blue) override {
    if (number > SHRT_MAX) return false;
    return init_color(static_cast<short>(number), static_cast<short>(red),
                      static_cast<short>(green), static_cast<short>(blue)) == OK;
  }
  std::optional<unsigned> define_pair(int number, int foreground, int background) override {
    if (init_pair(static_cast<short>(number), static_cast<short>(foreground),
                  static_cast<short>(background)) != OK) {
      return std::nullopt;
    }
    return static_cast<unsigned>(COLOR_PAIR(number));
  }
};

// Work shorter than this never shows a progress line: a flash would only distract.
constexpr auto SHOW_AFTER = std::chrono::milliseconds(200);
constexpr auto SHOW_EVERY = std::chrono::milliseconds(100);

}  // namespace

std::optional<std::string> terminal_refusal() {
  const char* term = std::getenv("TERM");
  const std::string name = term != nullptr ? term : "";
  const auto refuse = [&](const std::string& why) {
    return "cannot use terminal \"" + name + "\": " + why;
  };
  if (name.empty()) return refuse("TERM is not set");
  int error = 0;
  if (setupterm(name.c_str(), STDOUT_FILENO, &error) != OK) {
    if (error == -1) return refuse("no terminal database could be found");
    return refuse("it is not in the terminal database, or cannot address the cursor");
  }
  const bool usable = has_capability("cup") && has_capability("clear");
  del_curterm(cur_term);
  cur_term = nullptr;
  if (!usable) return refuse("it cannot move the cursor and clear the screen");
  return std::nullopt;
}

ScreenSession::ScreenSession() {
  screen_ = newterm(nullptr, stdout, stdin);
  if (screen_ == nullptr) throw common::StartupError("cannot start screen mode");
  set_term(screen_);
  window_ = stdscr;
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
  delscreen(screen_);
}

// Job control belongs to whoever has the terminal now: Ctrl-Z stops us with it (`stops_`),
// and we draw nothing until we have it back.
ScreenSession::Suspended::Suspended() {
  endwin();
}

ScreenSession::Suspended::~Suspended() {
  repaint_all();
  doupdate();
}

namespace {

// Stops the program as Ctrl-Z asked, if it did, with the terminal restored meanwhile; true
// once it is back.
bool suspend_if_asked() {
  if (!common::take_stop_request()) return false;
  const ScreenSession::Suspended stopped;
  common::stop_now();
  return true;
}

}  // namespace

void discard_pending_input() {
  flushinp();
  ::tcflush(STDIN_FILENO, TCIFLUSH);
}

int read_key(WINDOW* window) {
  common::check_termination();
  if (suspend_if_asked()) return common::keys::NONE;
  // Wide input: a character arrives whole, whatever its encoding, as its code point.
  wint_t read = 0;
  const int kind = wget_wch(window, &read);
  int key = common::keys::NONE;
  if (kind == KEY_CODE_YES) {
    key = common::keys::special(static_cast<int>(read));
  } else if (kind != ERR) {
    key = static_cast<int>(read);
  }
  if (key == common::keys::RESIZE) repaint_all();
  if (key != common::keys::NONE) return key;
  common::check_termination();
  // A closed window or a dropped connection, with or without a hang-up signal: end as the
  // signal would.
  if (terminal_lost()) throw common::Terminated(SIGHUP);
  return common::keys::NONE;
}

void repaint_all() {
  clearok(curscr, TRUE);
}

ColorMap init_colors(const store::json::Object& colors) {
  // Screen mode has started color support, which makes every plain cell white on black; the
  // terminal's own colors come back to pair 0 and -1 names them in the pairs. Refused where
  // the terminal cannot go back to its own colors; the pairs that then use -1 are refused in
  // turn and their roles go without color.
  use_default_colors();
  CursesColors terminal;
  return color_map(colors, terminal, std::getenv("NO_COLOR"));
}

void put_all(WINDOW* window, const Frame& frame, const ColorMap& colors) {
  for (const ScreenText& item : frame) {
    // A role missing from the map: reverse video for "highlight", no attribute for the others.
    const auto found = colors.find(item.role);
    wattrset(window, found != colors.end()          ? static_cast<attr_t>(found->second)
                     : item.role == Role::highlight ? A_REVERSE
                                                    : A_NORMAL);
    // mvwaddstr refuses a start outside the window and stops at the bottom-right corner;
    // either way only this step is lost.
    mvwaddstr(window, item.row, item.col, common::printable(item.text).c_str());
  }
  wattrset(window, A_NORMAL);
}

void run_screen(WINDOW* window, const ColorMap& colors,
                const std::function<Frame(int h, int w)>& frame,
                const std::function<bool(int key, int h)>& handle_key) {
  for (;;) {
    int h = 0;
    int w = 0;
    getmaxyx(window, h, w);
    const Frame shown = frame(h, w);
    werase(window);
    put_all(window, shown, colors);
    wrefresh(window);
    const int key = read_key(window);
    getmaxyx(window, h, w);  // a resize is seen at the new size
    if (handle_key(key, h)) return;
  }
}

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

#include "view/screen_ui.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "common/keys.h"
#include "common/result.h"
#include "common/signals.h"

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

bool suspend_if_asked() {
  if (!common::take_stop_request()) return false;
  const ScreenSession::Suspended stopped;
  common::stop_now();
  return true;
}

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

}  // namespace view

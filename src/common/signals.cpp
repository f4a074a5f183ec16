/*
 * Turns signals into flags that ordinary code polls, since a handler may safely do very little.
 * install_signal_handlers has to run first; until then the default actions apply. The termination
 * flag stays set once raised, while the stop flag is cleared by whoever takes it.
 */
#include "common/signals.h"

#include <csignal>
#include <cstdlib>

namespace common {

namespace {

volatile std::sig_atomic_t pending_signal = 0;
volatile std::sig_atomic_t stop_requested = 0;

void note_termination(int signal_number) {
  // The first termination signal is kept; a SIGTERM after SIGINT does not replace it.
  if (pending_signal == 0) pending_signal = signal_number;
}

void note_stop(int) {
  stop_requested = 1;
}

void install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read returns and the loop looks
  ::sigaction(signal_number, &action, nullptr);
}

bool ignored_from_start(int signal_number) {
  struct sigaction current {};
  // A null new action makes sigaction report the current one without changing it.
  return ::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

void install_signal_handlers() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (!ignored_from_start(sig)) install(sig, note_termination);
  }
  install(SIGTSTP, note_stop);
}

int termination_signal() {
  return pending_signal;
}

void check_termination() {
  if (pending_signal != 0) throw Terminated(pending_signal);
}

bool take_stop_request() {
  const bool asked = stop_requested != 0;
  stop_requested = 0;
  return asked;
}

void stop_now() {
  const StopsAtOnce default_action;
  std::raise(SIGTSTP);
}

StopsAtOnce::StopsAtOnce() {
  std::signal(SIGTSTP, SIG_DFL);
}

StopsAtOnce::~StopsAtOnce() {
  install(SIGTSTP, note_stop);
  stop_requested = 0;  // a stop that came meanwhile has been taken by the default action
}

void die_by_signal(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  // Reached only if raise returns, as when the signal is blocked; SIGTERM (15) then exits with
  // 143.
  std::_Exit(128 + signal_number);
}

}  // namespace common

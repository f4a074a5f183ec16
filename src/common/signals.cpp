#include "common/signals.h"

#include <csignal>
#include <cstdlib>

namespace common {

namespace {

volatile std::sig_atomic_t pending_signal = 0;

void note_signal(int signal_number) {
  if (pending_signal == 0) pending_signal = signal_number;
}

}  // namespace

void install_termination_handlers() {
  struct sigaction action {};
  action.sa_handler = note_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocking read returns and the loop looks
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &action, nullptr);
}

int termination_signal() { return pending_signal; }

void check_termination() {
  if (pending_signal != 0) throw Terminated(pending_signal);
}

void die_by_signal(int signal_number) {
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  std::_Exit(128 + signal_number);
}

}  // namespace common

#pragma once
// Termination requests (SIGINT, SIGTERM, SIGHUP) are noted by a handler and acted on by the
// loops, so the terminal is always restored by the normal way out before the program ends.

#include <stdexcept>

namespace common {

// Thrown out of a loop when a termination signal has arrived.
class Terminated : public std::runtime_error {
 public:
  explicit Terminated(int signal_number) : std::runtime_error("terminated"), signal(signal_number) {}
  int signal;
};

// Installs the handlers; system calls they interrupt fail with EINTR rather than restart.
void install_termination_handlers();

// The signal that asked the program to end, or 0.
int termination_signal();

// Throws Terminated when a termination signal has arrived.
void check_termination();

// Ends the process by the signal's default action, so the parent sees how it ended.
[[noreturn]] void die_by_signal(int signal_number);

}  // namespace common

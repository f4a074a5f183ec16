#pragma once
// Signals are noted by a handler and acted on by the loops, so the terminal is always
// restored by the normal way out before the program ends or stops. Termination requests
// (SIGINT, SIGTERM, SIGHUP) end the program; a stop request (Ctrl-Z) suspends it.

#include <stdexcept>

namespace common {

// Thrown out of a loop when a termination signal has arrived.
class Terminated : public std::runtime_error {
 public:
  explicit Terminated(int signal_number)
      : std::runtime_error("terminated"), signal(signal_number) {}
  int signal;
};

// Installs the handlers; system calls they interrupt fail with EINTR rather than restart. A
// signal the program was started with ignored (as nohup leaves SIGHUP) stays ignored.
void install_signal_handlers();

// The signal that asked the program to end, or 0.
int termination_signal();

// Throws Terminated when a termination signal has arrived.
void check_termination();

// Whether Ctrl-Z has asked the program to stop since it was last asked; asking clears it.
bool take_stop_request();

// Stops the process as Ctrl-Z would, returning once it is continued (fg).
void stop_now();

// While one lives, Ctrl-Z stops the process at once, as it stops the program that has the
// terminal meanwhile (the editor); the handler comes back when it goes.
class StopsAtOnce {
 public:
  StopsAtOnce();
  ~StopsAtOnce();
  StopsAtOnce(const StopsAtOnce&) = delete;
  StopsAtOnce& operator=(const StopsAtOnce&) = delete;
};

// Ends the process by the signal's default action, so the parent sees how it ended.
[[noreturn]] void die_by_signal(int signal_number);

}  // namespace common

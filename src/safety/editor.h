#pragma once
// Starting the user's editor on a file, on the terminal we were given.

#include <signal.h>

#include <string>

#include "common/result.h"

namespace safety {

// Ignores the terminal's interrupt and quit keys while a program we wait for has the
// terminal, the way system() does, and puts the earlier handling back when it goes.
class InterruptsIgnored {
 public:
  InterruptsIgnored();
  ~InterruptsIgnored();
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// EDITOR whole, even when empty; "nano" when it is not set.
std::string editor_name();

// Runs `editor` with exactly [editor, path] (with "+LINE" before the path where `line` is not 0
// and the editor, by its base name, is one known to take it) and waits for it; the exit
// status is dropped.
// A name with a slash is run as it stands, any other is searched on PATH. An editor that
// cannot be started fails, with the kind not_found where no such program exists, and the
// system's message naming the editor.
common::Status run_editor(const std::string& editor, const std::string& path, long line = 0);

// Reads and drops one line from `fd`; true at its end or at end of input, false when a
// signal broke the wait off.
bool wait_for_line(int fd = 0);

}  // namespace safety
